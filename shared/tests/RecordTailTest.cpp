#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "shared/RecordTail.h"

using namespace shared;

namespace {

std::string Blanks(std::size_t n) {
    return std::string(n, ' ');
}

struct TailCase {
    const char* what;
    std::string number, extension, callerId;
    std::string wantNumber, wantCallerId, wantExtension;  // the stored field, padding included
};

}  // namespace

TEST(RecordTailTest, BuildTable) {
    const std::string n40 = "1234567890123456789012345678901234567890";
    const std::string e100(100, '7');
    const std::vector<TailCase> cases = {
        {"empty fields", "", "", "", Blanks(35), Blanks(28), Blanks(93)},
        {"plain values", "84951234567", "101,102", "555", "84951234567" + Blanks(24), "555" + Blanks(25),
         "101,102" + Blanks(86)},
        {"long number keeps 35", n40, "1", "2", n40.substr(0, 35), "2" + Blanks(27), "1" + Blanks(92)},
        {"long caller id keeps 28", "", "", n40, Blanks(35), n40.substr(0, 28), Blanks(93)},
        {"long extension list keeps 93", "", e100, "", Blanks(35), Blanks(28), e100.substr(0, 93)},
        // Cyrillic values are one cp1251 byte a character, so widths count characters.
        {"cyrillic number", "входящий", "", "", "\xe2\xf5\xee\xe4\xff\xf9\xe8\xe9" + Blanks(27), Blanks(28),
         Blanks(93)},
        {"control characters become blanks",
         std::string("12\0"
                     "3\n4",
                     6),
         "", "", "12 3 4" + Blanks(29), Blanks(28), Blanks(93)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string t = BuildRecordTail(c.number, c.extension, c.callerId);
        ASSERT_EQ(t.size(), 200u);
        EXPECT_EQ(t, "INUM" + c.wantNumber + "ICMT" + Blanks(28) + "ICID" + c.wantCallerId + "IEXT" +
                         c.wantExtension);

        // The file form differs in byte 39 only, and reads back as today's layout.
        const std::string f = RecordTailFileForm(t);
        ASSERT_EQ(f.size(), 200u);
        EXPECT_EQ(f[39], '\0');
        EXPECT_EQ(f.substr(0, 39), t.substr(0, 39));
        EXPECT_EQ(f.substr(40), t.substr(40));
        const auto back = ParseRecordTail(f);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->layout, TailLayout::Current);
        EXPECT_TRUE(back->AutoDeletable());
        EXPECT_EQ(back->part, 0);
        EXPECT_EQ(back->comment, Blanks(28));
    }
    // The readable values of one tail, round trip through both forms.
    const std::string t = BuildRecordTail("входящий", "101,102", "4951112233");
    for (const auto& form : {t, RecordTailFileForm(t)}) {
        const auto r = ParseRecordTail(form, TailLayout::Current);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->number, "входящий" + Blanks(27));
        EXPECT_EQ(r->callerId, "4951112233" + Blanks(18));
        EXPECT_EQ(r->extensions, "101,102" + Blanks(86));
    }
}

TEST(RecordTailTest, FormatDurationTable) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00 00 00"},     {59, "00 00 59"},      {60, "00 01 00"}, {3661, "01 01 01"},
        {86399, "23 59 59"}, {360000, "100 00 00"}, {-5, "00 00 00"},
    };
    for (const auto& [seconds, want] : cases) EXPECT_EQ(FormatDuration(seconds), want) << seconds;
}

TEST(RecordTailTest, ReadsAllThreeLayouts) {
    // Older layout: 'I' at 32; number 28, extensions 28, caller id 28, comment 100 (cp1251).
    const std::string older = "NNUM" + std::string(28, '1') + "IEXT" + "201" + Blanks(25) + "ICID" + "777" +
                              Blanks(25) + "ICMT" + "\xf1\xf2\xe0\xf0\xfb\xe9" + Blanks(94);
    // Middle layout: 'I' at 39; extensions at 43 (28), comment at 107 (93).
    const std::string middle = "INUM" + std::string(35, '2') + "IEXT" + "301" + Blanks(25) + "ICID" + "888" +
                               Blanks(25) + "ICMT" + "comment" + Blanks(86);
    // Current layout with a part number and a comment cut by a zero byte.
    std::string current = RecordTailFileForm(BuildRecordTail("3", "401", "999"));
    current[39] = 2;
    current.replace(43, 5, std::string("hi\0xx", 5));
    ASSERT_EQ(older.size(), 200u);
    ASSERT_EQ(middle.size(), 200u);

    struct Case {
        std::string tail;
        TailLayout layout;
        char keep;
        std::string number, extensions, callerId, comment;
        int part;
    };
    const Case cases[] = {
        {older, TailLayout::Older, 'N', std::string(28, '1'), "201" + Blanks(25), "777" + Blanks(25),
         "старый" + Blanks(94), 0},
        {middle, TailLayout::Middle, 'I', std::string(35, '2'), "301" + Blanks(25), "888" + Blanks(25),
         "comment" + Blanks(86), 0},
        {current, TailLayout::Current, 'I', "3" + Blanks(34), "401" + Blanks(90), "999" + Blanks(25), "hi",
         2},
    };
    for (const auto& c : cases) {
        const auto r = ParseRecordTail(c.tail);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->layout, c.layout);
        EXPECT_EQ(r->keepMark, c.keep);
        EXPECT_EQ(r->number, c.number);
        EXPECT_EQ(r->extensions, c.extensions);
        EXPECT_EQ(r->callerId, c.callerId);
        EXPECT_EQ(r->comment, c.comment);
        EXPECT_EQ(r->part, c.part);
    }
    // Not a trailer: wrong marker or wrong size.
    EXPECT_FALSE(ParseRecordTail(std::string(200, 'I')));
    EXPECT_FALSE(ParseRecordTail(current.substr(1)));
    EXPECT_FALSE(ParseRecordTail(std::string_view{}));
}

TEST(RecordTailTest, FileReadKeepMarkAndPatch) {
    const auto dir = std::filesystem::temp_directory_path() / ("recordtail-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    const std::string audio(1000, '\x55');
    const std::string tailed = write("a.wav", audio + RecordTailFileForm(BuildRecordTail("1", "2", "3")));
    // Audio whose byte 200 before the end happens to be 'I' but without a trailer.
    const std::string bare = write("b.wav", std::string(300, 'I'));
    const std::string tiny = write("c.wav", "short");

    EXPECT_TRUE(IsAutoDeletable(tailed));
    EXPECT_FALSE(IsAutoDeletable(bare));
    EXPECT_FALSE(IsAutoDeletable(tiny));
    EXPECT_FALSE(IsAutoDeletable((dir / "missing.wav").string()));

    ASSERT_TRUE(PatchKeepMark(tailed, true));
    EXPECT_FALSE(IsAutoDeletable(tailed));
    auto r = ReadRecordTail(tailed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->keepMark, 'N');
    EXPECT_EQ(r->number.substr(0, 1), "1");
    ASSERT_TRUE(PatchKeepMark(tailed, false));
    EXPECT_TRUE(IsAutoDeletable(tailed));
    EXPECT_EQ(std::filesystem::file_size(tailed), 1200u);

    // A file without a trailer is left exactly as it is.
    std::string error;
    EXPECT_FALSE(PatchKeepMark(bare, true, &error));
    EXPECT_FALSE(error.empty());
    std::ifstream in(bare, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(300, 'I'));
    EXPECT_FALSE(PatchKeepMark(tiny, true));
    std::filesystem::remove_all(dir);
}

namespace {

// A folder of its own for one test, removed at the end.
class TempFolder {
  public:
    explicit TempFolder(const std::string& what)
        : path_(std::filesystem::temp_directory_path() /
                ("recordlock-" + what + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~TempFolder() {
        ::close(fd_);
        std::filesystem::remove_all(path_);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return Path(name);
    }
    int Fd() const { return fd_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

std::string Record(char mark) {
    std::string tail = RecordTailFileForm(BuildRecordTail("84951234567", "101", ""));
    tail[0] = mark;
    return std::string(500, '\x55') + tail;
}

}  // namespace

TEST(RecordLockTest, RemoveIfAutoDeletableTakesOnlyDeletableRegularRecords) {
    TempFolder dir("remove");
    const std::string outside = dir.Write("outside.wav", Record('I'));
    dir.Write("deletable.wav", Record('I'));
    dir.Write("kept.wav", Record('N'));
    dir.Write("bare.wav", std::string(700, 'I'));  // no "NUM": not a record
    dir.Write("short.wav", "IN");
    ASSERT_EQ(::mkfifo(dir.Path("fifo.wav").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(outside.c_str(), dir.Path("link.wav").c_str()), 0);
    std::filesystem::create_directory(dir.Path("folder.wav"));

    struct Case {
        const char* name;
        RemoveOutcome outcome;
        bool existsAfter;
    };
    const Case cases[] = {
        {"deletable.wav", RemoveOutcome::Removed, false}, {"kept.wav", RemoveOutcome::Kept, true},
        {"bare.wav", RemoveOutcome::NotRecord, true},     {"short.wav", RemoveOutcome::NotRecord, true},
        {"fifo.wav", RemoveOutcome::NotRecord, true},     {"link.wav", RemoveOutcome::NotRecord, true},
        {"folder.wav", RemoveOutcome::NotRecord, true},   {"missing.wav", RemoveOutcome::Gone, false},
    };
    for (const auto& c : cases) {
        const RemoveResult r = RemoveIfAutoDeletable(dir.Fd(), c.name);
        EXPECT_EQ(r.outcome, c.outcome) << c.name << " " << r.error;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.Path(c.name))), c.existsAfter)
            << c.name;
        if (c.outcome == RemoveOutcome::Removed) {
            EXPECT_EQ(r.size, 700u);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside));  // the link's target is never touched

    // A removal that fails leaves the record and says why.
    dir.Write("stuck.wav", Record('I'));
    RemoveOptions failing;
    failing.unlinkAt = [](int, const std::string&) { return EBUSY; };
    const RemoveResult r = RemoveIfAutoDeletable(dir.Fd(), "stuck.wav", failing);
    EXPECT_EQ(r.outcome, RemoveOutcome::Failed);
    EXPECT_NE(r.error.find(std::strerror(EBUSY)), std::string::npos) << r.error;
    EXPECT_TRUE(std::filesystem::exists(dir.Path("stuck.wav")));

    // What the caller wants left stays, whatever its mark.
    RemoveOptions leaveAll;
    leaveAll.leave = [](const struct stat& st) { return st.st_size == 700; };
    EXPECT_EQ(RemoveIfAutoDeletable(dir.Fd(), "stuck.wav", leaveAll).outcome, RemoveOutcome::Left);
    EXPECT_TRUE(std::filesystem::exists(dir.Path("stuck.wav")));
}

TEST(RecordLockTest, KeepMarkIsNeverReportedForADeletedRecord) {
    TempFolder dir("race");
    const std::string path = dir.Path("L1090507.wav");
    // A keep that waits for the lock while the record is deleted fails.
    {
        dir.Write("L1090507.wav", Record('I'));
        auto held = LockedRecord::Open(dir.Fd(), "L1090507.wav", false);
        ASSERT_TRUE(held);
        bool patched = true;
        std::string error;
        std::thread keeper([&] { patched = PatchKeepMark(path, true, &error); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(held->Unlink(), 0);
        held.reset();  // the lock goes with the open file
        keeper.join();
        EXPECT_FALSE(patched);
        EXPECT_FALSE(error.empty());
    }
    // Racing: either the record is kept and there with 'N', or it is gone
    // and the keep failed.
    int kept = 0, removed = 0;
    for (int i = 0; i < 1000; ++i) {
        dir.Write("L1090507.wav", Record('I'));
        std::atomic<bool> go{false};
        bool patched = false;
        std::thread keeper([&] {
            while (!go) {
            }
            patched = PatchKeepMark(path, true);
        });
        go = true;
        // A varying head start for the keeper, so both orders come up.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 64 * 5));
        const RemoveResult r = RemoveIfAutoDeletable(dir.Fd(), "L1090507.wav");
        keeper.join();
        const bool exists = std::filesystem::exists(path);
        ASSERT_NE(patched, r.outcome == RemoveOutcome::Removed) << i;
        ASSERT_EQ(exists, patched) << i;
        if (exists) {
            const auto tail = ReadRecordTail(path);
            ASSERT_TRUE(tail);
            ASSERT_EQ(tail->keepMark, kTailKept) << i;
            ++kept;
            std::filesystem::remove(path);
        } else {
            ++removed;
        }
    }
    // Both orders happened (shown for the record; either alone is sound).
    std::cout << "kept " << kept << ", removed " << removed << "\n";
}
