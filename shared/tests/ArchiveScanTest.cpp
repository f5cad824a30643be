#include "shared/ArchiveScan.h"
#include "shared/Text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace shared {
namespace {

namespace fs = std::filesystem;

// A 200-byte trailer of one of the three layouts, made byte by byte.
struct Tail {
    TailLayout layout = TailLayout::Current;
    char keep = 'I';
    std::string number, extensions, callerId, comment;
    std::uint8_t part = 0;
};

void Put(std::string& block, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) block[at + i] = i < text.size() ? text[i] : ' ';
}

std::string TailBytes(const Tail& t) {
    std::string b(200, ' ');
    b[0] = t.keep;
    std::memcpy(&b[1], "NUM", 3);
    switch (t.layout) {
        case TailLayout::Older:
            Put(b, 4, 28, t.number);
            b[32] = 'I';
            Put(b, 36, 28, t.extensions);
            Put(b, 68, 28, t.callerId);
            Put(b, 100, 100, t.comment);
            break;
        case TailLayout::Middle:
            Put(b, 4, 35, t.number);
            b[39] = 'I';
            Put(b, 43, 28, t.extensions);
            Put(b, 75, 28, t.callerId);
            Put(b, 107, 93, t.comment);
            break;
        case TailLayout::Current:
            Put(b, 4, 35, t.number);
            b[39] = static_cast<char>(t.part);
            Put(b, 43, 28, t.comment);
            Put(b, 75, 28, t.callerId);
            Put(b, 107, 93, t.extensions);
            break;
    }
    return b;
}

// A 44-byte header with the average at 28, `audio` bytes, the trailer.
void WriteRecord(const fs::path& p, const Tail& t, std::uint32_t rate = 16000, std::size_t audio = 1600) {
    std::string h(44, '\0');
    std::memcpy(&h[0], "RIFF", 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    std::memcpy(&h[28], &rate, 4);
    std::memcpy(&h[36], "data", 4);
    std::ofstream f(p, std::ios::binary);
    f << h << std::string(audio, '\x55') << TailBytes(t);
}

struct ArchiveFixture : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("pkscan-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path Day(const std::string& d) {
        const auto p = root / "VoiceData" / d;
        fs::create_directories(p);
        return p;
    }
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }

    int locks = 0;
    bool held = false;
    ArchiveLock Lock() {
        return [this] {
            ++locks;
            held = true;
            return std::shared_ptr<void>(nullptr, [this](void*) { held = false; });
        };
    }
    std::vector<ArchiveRecord> Scan(const ArchiveScanFilter& f, ArchiveScanEnd* end = nullptr) {
        std::vector<ArchiveRecord> out;
        const auto e = ScanArchive(root, f, Lock(), [&](const ArchiveRecord& r) {
            EXPECT_FALSE(held) << "a record was handed on under the archive lock";
            out.push_back(r);
            return true;
        });
        if (end) *end = e;
        return out;
    }
    static ArchiveScanFilter Window(int day1, int t1, int day2, int t2) {
        ArchiveScanFilter f;
        f.firstDay = day1, f.timeFrom = t1, f.lastDay = day2, f.timeTo = t2;
        return f;
    }
    static std::map<std::string, ArchiveRecord> ByName(const std::vector<ArchiveRecord>& v) {
        std::map<std::string, ArchiveRecord> m;
        for (const auto& r : v) m[r.day + "/" + r.fileName] = r;
        return m;
    }
};

TEST_F(ArchiveFixture, WindowEdgesAndEntriesThatAreNoRecords) {
    const Tail t{.number = "5551234"};
    WriteRecord(Day("20240229") / "Office235959.wav", t);
    WriteRecord(Day("20240301") / "Office095959.wav", t);
    WriteRecord(Day("20240301") / "Office100000.wav", t);
    WriteRecord(Day("20240301") / "Office235959.wav", t);
    WriteRecord(Day("20240302") / "Office000000.wav", t);
    WriteRecord(Day("2024back") / "Office120000.wav", t);
    std::ofstream(Day("20240301") / "desktop.ini") << "[x]";
    WriteRecord(Day("20240301") / "Short.wav", t);  // under 10 characters of name
    std::ofstream(Day("20240301") / "Noheader120000.wav") << std::string(300, 'x');
    {
        std::string noTail(500, '\0');
        std::memcpy(&noTail[12], "f", 1);
        std::ofstream(Day("20240301") / "NoTail120000.wav") << noTail;
    }
    fs::create_symlink(Day("20240301") / "Office100000.wav", Day("20240301") / "Link120000.wav");
    ::mkfifo((Day("20240301") / "Fifo120000.wav").c_str(), 0600);
    WriteRecord(Day("20240301") / "Ro120000.wav", t);
    ::chmod((Day("20240301") / "Ro120000.wav").c_str(), 0444);
    // A linked day folder is not followed.
    fs::create_symlink(Day("20240301"), root / "VoiceData" / "20240303");

    auto found = ByName(Scan(Window(20240301, 100000, 20240301, 235959)));
    EXPECT_EQ(found.size(), 3u);
    EXPECT_TRUE(found.count("20240301/Office100000.wav"));
    EXPECT_TRUE(found.count("20240301/Office235959.wav"));
    EXPECT_TRUE(found.count("20240301/Ro120000.wav")) << "read-only files are listed";
    const auto& r = found["20240301/Office100000.wav"];
    EXPECT_EQ(r.StartText(), "01.03.2024 10:00:00");
    EXPECT_EQ(r.lineName, "Office");
    EXPECT_EQ(r.time, "100000");

    found = ByName(Scan(Window(20240229, 0, 20240303, 235959)));
    EXPECT_EQ(found.size(), 6u) << "the linked folder and the non-day folder stay out";
}

TEST_F(ArchiveFixture, TrailerLayoutsKeepMarksAndDurations) {
    const auto d = Day("20240301");
    WriteRecord(d / "A100000.wav",
                {.layout = TailLayout::Older, .keep = 'N', .number = std::string(30, '7'), .extensions = "101",
                 .callerId = "cid", .comment = "older comment"});
    WriteRecord(d / "B100000.wav", {.layout = TailLayout::Middle, .number = "222", .extensions = "102",
                                    .callerId = "c2", .comment = "middle"});
    WriteRecord(d / "C100000.wav", {.number = "333", .extensions = "101,102,103", .comment = "now", .part = 2});
    WriteRecord(d / "D100000.wav", {.number = "444"}, 800, 4000);      // 800 B/s counts as 1000
    WriteRecord(d / "E100000.wav", {.number = "555"}, 8000, 8000 * 60);  // one minute, the trailer adds nothing

    auto found = ByName(Scan(Window(20240301, 0, 20240301, 235959)));
    ASSERT_EQ(found.size(), 5u);
    const auto& a = found["20240301/A100000.wav"].tail;
    EXPECT_EQ(a.layout, TailLayout::Older);
    EXPECT_EQ(a.number, std::string(28, '7'));
    EXPECT_EQ(TrimCopy(a.extensions), "101");
    EXPECT_EQ(TrimCopy(a.comment), "older comment");
    EXPECT_FALSE(a.AutoDeletable());
    EXPECT_EQ(TrimCopy(found["20240301/B100000.wav"].tail.comment), "middle");
    EXPECT_EQ(found["20240301/C100000.wav"].tail.part, 2);
    EXPECT_TRUE(found["20240301/C100000.wav"].tail.AutoDeletable());
    EXPECT_EQ(found["20240301/D100000.wav"].seconds, (4000 + 200) / 1000);
    EXPECT_EQ(found["20240301/E100000.wav"].seconds, 60);
}

TEST_F(ArchiveFixture, LineNumberExtensionAndUserTests) {
    const auto d = Day("20240301");
    WriteRecord(d / "Office100000.wav", {.number = " 5551234 ", .extensions = "101"});
    WriteRecord(d / "Office110000.wav", {.number = "1", .extensions = "101,102,103", .callerId = " 777 ", .part = 2});
    WriteRecord(d / "Hall100000.wav", {.number = "2", .extensions = ""});

    auto names = [&](ArchiveScanFilter f) {
        std::vector<std::string> v;
        for (const auto& r : Scan(f)) v.push_back(r.fileName);
        std::sort(v.begin(), v.end());
        return v;
    };
    auto all = Window(20240301, 0, 20240301, 235959);
    auto f = all;
    f.lines = std::vector<std::string>{"Hall"};
    EXPECT_EQ(names(f), std::vector<std::string>{"Hall100000.wav"});
    f = all;
    f.numbers = std::vector<std::string>{"5551234", "777"};
    EXPECT_EQ(names(f), (std::vector<std::string>{"Office100000.wav", "Office110000.wav"}));
    f = all;
    f.extensions = std::vector<std::string>{"101"};
    EXPECT_EQ(names(f), std::vector<std::string>{"Office100000.wav"}) << "part 2 is tested with 102 alone";
    f.extensions = std::vector<std::string>{"102"};
    EXPECT_EQ(names(f), std::vector<std::string>{"Office110000.wav"});
    f = all;
    f.allowed = std::vector<std::string>{"102"};
    EXPECT_EQ(names(f), std::vector<std::string>{"Office110000.wav"}) << "a restricted user: no record without extensions";
    EXPECT_EQ(names(all).size(), 3u);
}

TEST_F(ArchiveFixture, LockPerPieceAndTheSinkEndsTheWalk) {
    const auto d = Day("20240301");
    const std::size_t n = kArchiveScanPiece * 2 + 10;
    for (std::size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "L%05zu%02zu%02zu%02zu.wav", i, i / 3600 % 24, i / 60 % 60, i % 60);
        WriteRecord(d / name, {.number = "1"}, 16000, 16);
    }
    EXPECT_EQ(Scan(Window(20240301, 0, 20240301, 235959)).size(), n);
    EXPECT_EQ(locks, 1 + 3) << "the listing, then three pieces";

    int seen = 0;
    const auto end = ScanArchive(root, Window(20240301, 0, 20240301, 235959), Lock(),
                                 [&](const ArchiveRecord&) { return ++seen < 5; });
    EXPECT_EQ(end, ArchiveScanEnd::kEnded);
    EXPECT_EQ(seen, 5);

    ArchiveScanEnd none;
    fs::remove_all(root);
    EXPECT_TRUE(Scan(Window(20240301, 0, 20240301, 235959), &none).empty());
    EXPECT_EQ(none, ArchiveScanEnd::kNoArchive);
}

}  // namespace
}  // namespace shared
