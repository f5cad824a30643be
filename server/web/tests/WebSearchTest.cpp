// The web record search on a root made by code: users and settings in
// "data", the index written through IndexDb, archive files written with the
// WAV header and trailer writers. Both modes, the user restriction, the
// window and filters, and the cap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "server/TForm1.h"
#include "server/web/WebSearch.h"
#include "shared/RecordTail.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"
#include "shared/WavHeader.h"

namespace {

namespace fs = std::filesystem;
using server::web::RecData;
using server::web::SearchWebRecords;
using server::web::WebFilter;
using server::web::WebSearchResult;

platform::CallRow Row(std::string co, std::string date, std::string time, std::string ext, int iext = 0,
                      std::string length = "00:01:00", std::string number = "5551234", std::string callerId = "777") {
    platform::CallRow r;
    r.co = std::move(co);
    r.date = std::move(date);
    r.time = std::move(time);
    r.length = std::move(length);
    r.ext = std::move(ext);
    r.iext = iext;
    r.number = std::move(number);
    r.callerId = std::move(callerId);
    return r;
}

WebFilter Filter(std::string d1, std::string t1, std::string d2, std::string t2, std::string lines = "",
                 std::string ext = "", std::string number = "") {
    return {std::move(d1), std::move(t1), std::move(d2), std::move(t2), std::move(lines), std::move(ext),
            std::move(number)};
}
WebFilter Everything(std::string lines = "", std::string ext = "", std::string number = "") {
    return Filter("01.01.2000", "00:00:00", "31.12.2099", "23:59:59", lines, ext, number);
}

// One archive file: <day>/<name>, a 44-byte header with `rate`, `audio` zero
// bytes, then the trailer.
struct ArchiveFile {
    std::string day = "20240301", name;
    shared::RecordTail tail;
    std::uint32_t rate = 8000;
    std::size_t audio = 8000;
};

shared::RecordTail Tail(std::string ext, shared::TailLayout layout = shared::TailLayout::Current,
                        std::uint8_t part = 0, std::string number = "5551234", std::string callerId = "777") {
    shared::RecordTail t;
    t.layout = layout;
    t.number = std::move(number);
    t.extensions = std::move(ext);
    t.callerId = std::move(callerId);
    t.part = part;
    return t;
}

class WebSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkwebsearch-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "PKManager");
        fs::create_directories(root_ / "db");
        fs::create_directories(root_ / "arch" / "VoiceData");
    }
    void TearDown() override {
        hub_.reset();
        fs::remove_all(root_);
    }

    // admin first (its own extensions do not restrict it), a user without
    // extensions, users of 101 and 102, an inactive one.
    void Start(bool index) {
        shared::UserSettings s;
        s.users = {{"admin", "a", "999", "", true, false, false, false},
                   {"all", "x", "", "", true, false, false, false},
                   {"u101", "p", "101", "", true, false, false, false},
                   {"u102", "p", "102", "", true, false, false, false},
                   {"off", "p", "", "", false, false, false, false}};
        s.archiveRoot = (root_ / "arch").string();
        s.databaseFolder = (root_ / "db").string();
        s.writeDatabase = index ? 1 : 0;
        s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
        s.stereoFormat = {shared::WavFormat::ALawStereo(), {}};
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic((root_ / "PKManager" / "data").string(),
                                              std::string(bytes.begin(), bytes.end())));
        hub_ = std::make_unique<server::TForm1>(root_.string() + "/");
        hub_->LoadDataFile();
        ASSERT_EQ(hub_->State()->settings.users.size(), 5u);
    }
    void Index(const std::vector<platform::CallRow>& rows) {
        auto db = platform::IndexDb::Open((root_ / "db").string());
        ASSERT_TRUE(db && db->InsertAll(rows));
    }
    fs::path Put(const ArchiveFile& f) {
        const fs::path dir = root_ / "arch" / "VoiceData" / f.day;
        fs::create_directories(dir);
        shared::WavFormat fmt = shared::WavFormat::ALawStereo();
        fmt.avgBytesPerSec = f.rate;
        const auto head = shared::MakeWavHeader(shared::WavHeaderForm::Short44, fmt, static_cast<std::uint32_t>(f.audio));
        std::ofstream out(dir / f.name, std::ios::binary);
        out << std::string(head.begin(), head.end()) << std::string(f.audio, '\0') << shared::RecordTailBlock(f.tail);
        return dir / f.name;
    }
    WebSearchResult Search(const std::string& login, const WebFilter& f, std::size_t max = 1000) {
        WebSearchResult r;
        r.records.push_back({"stale"});  // every search replaces what the list held
        r.cut = true;
        SearchWebRecords(*hub_, login, f, max, r);
        return r;
    }
    // "line time ext" of each record, in result order.
    static std::vector<std::string> Brief(const WebSearchResult& r) {
        std::vector<std::string> out;
        for (const auto& d : r.records) out.push_back(d.line + " " + d.time + " " + shared::TrimCopy(d.ext));
        return out;
    }

    fs::path root_;
    std::unique_ptr<server::TForm1> hub_;
};

using Lines = std::vector<std::string>;

// ---- the index ----

TEST_F(WebSearchTest, IndexMergesCallsAndRestrictsByEveryExtension) {
    Start(true);
    Index({Row("L1", "20240301", "10:00:00", "101", 0, "00:05:00", "5550001", "Иванов"),
           Row("L1", "20240301", "10:00:01", "102", 2, "00:00:00"),
           Row("L1", "20240301", "10:00:02", "103", 2, "00:00:00"),
           Row("L2", "20240301", "11:00:00", "101"),
           Row("L3", "20240301", "12:00:00", "101"),
           Row("L3", "20240301", "12:00:01", "102", 2),
           Row("L4", "20240301", "12:30:00", "101,102", 1),
           Row("L5", "20240301", "13:00:00", "201"),
           Row("L6", "20240301", "14:00:00", "", 0),  // a merged call without any extension
           Row("L6", "20240301", "14:00:01", "", 2),
           Row("L7", "20240301", "15:00:00", "101", 5)});
    struct Case {
        std::string login, ext;
        Lines want;
    };
    const Lines all = {"L6 14:00:00 ,",           "L5 13:00:00 201", "L4 12:30:00 101,102", "L3 12:00:00 101,102",
                       "L2 11:00:00 101",         "L1 10:00:00 101,102,103"};
    const Case cases[] = {
        {"admin", "", all},
        {"all", "", all},
        {"u101", "", {"L6 14:00:00 ,", "L2 11:00:00 101"}},  // merged 101,102 hidden: every extension must be allowed
        {"u102", "", {"L6 14:00:00 ,"}},
        {"u101", "102", {}},
        {"admin", "101", {"L3 12:00:00 101,102", "L2 11:00:00 101", "L1 10:00:00 101,102,103"}},
        {"admin", "103", {"L1 10:00:00 101,102,103"}},
        {"admin", "101,102", {"L3 12:00:00 101,102", "L2 11:00:00 101", "L1 10:00:00 101,102,103"}},  // never one item
        {"off", "", {}},
        {"nobody", "", {}},
    };
    for (const auto& c : cases) {
        const auto r = Search(c.login, Everything("", c.ext));
        EXPECT_EQ(Brief(r), c.want) << c.login << " ext=" << c.ext;
        EXPECT_FALSE(r.cut);
    }
    const auto r = Search("admin", Everything("L1"));
    ASSERT_EQ(r.records.size(), 1u);
    const RecData want{"L1", "01.03.2024", "10:00:00", "00:05:00", "101,102,103", "5550001", "Иванов"};
    EXPECT_EQ(r.records[0].line + r.records[0].date + r.records[0].time + r.records[0].duration + r.records[0].ext +
                  r.records[0].number + r.records[0].callerId,
              want.line + want.date + want.time + want.duration + want.ext + want.number + want.callerId);
}

TEST_F(WebSearchTest, IndexWindowLinesAndNumbers) {
    Start(true);
    Index({Row("A", "20240301", "09:00:00", "101", 0, "00:01:00", "101"),
           Row("C", "20240301", "08:59:59", "101", 0, "00:01:00", "100"),
           Row("C", "20240301", "09:00:01", "102", 2),  // its call started before the window
           Row("B", "20240301", "23:59:59", "101", 0, "00:01:00", "102"),
           Row("A", "20240302", "00:00:00", "101", 0, "00:01:00", "103", "555"),
           Row("B", "20240302", "12:00:00", "101", 0, "00:01:00", "104"),
           Row("A", "20240303", "08:00:00", "101", 0, "00:01:00", "105"),
           Row("B", "20240303", "08:00:01", "101", 0, "00:01:00", "106")});
    struct Case {
        WebFilter f;
        Lines want;  // line and time, newest first
    };
    const Case cases[] = {
        {Filter("01.03.2024", "09:00:00", "03.03.2024", "08:00:00"),
         {"A 08:00:00", "B 12:00:00", "A 00:00:00", "B 23:59:59", "A 09:00:00"}},
        {Filter("01.03.2024", "09:00:00", "01.03.2024", "09:00:00"), {"A 09:00:00"}},
        {Filter("01.03.2024", "00:00:00", "01.03.2024", "08:59:59"), {"C 08:59:59"}},
        {Filter("02.03.2024", "00:00:00", "01.03.2024", "23:59:59"), {}},
        {Filter("1.03.2024", "00:00:00", "03.03.2024", "23:59:59"), {}},
        {Filter("01.03.2024", "0:00:00", "03.03.2024", "23:59:59"), {}},
        {Filter("01.03.2024", "00:00:00", "03.03.2024", "23:59:59", "B"), {"B 08:00:01", "B 12:00:00", "B 23:59:59"}},
        {Filter("01.03.2024", "00:00:00", "03.03.2024", "23:59:59", "", "", "101-103"),
         {"A 00:00:00", "B 23:59:59", "A 09:00:00"}},
        {Filter("01.03.2024", "00:00:00", "03.03.2024", "23:59:59", "A", "", "555;106"), {"A 00:00:00"}},
    };
    for (const auto& c : cases) {
        Lines got;
        for (const auto& d : Search("admin", c.f).records) got.push_back(d.line + " " + d.time);
        EXPECT_EQ(got, c.want) << c.f.date1 << " " << c.f.time1 << " - " << c.f.date2 << " " << c.f.time2 << " lines="
                               << c.f.lines << " number=" << c.f.number;
    }
}

TEST_F(WebSearchTest, MergedDurationOfADayOrMoreIsADateValue) {
    Start(true);
    struct Case {
        std::string first, second, want;
    };
    const Case cases[] = {{"23:59:58", "00:00:01", "23:59:59"},
                          {"12:00:00", "12:00:00", "31.12.1899"},
                          {"20:00:00", "06:00:05", "31.12.1899 02:00:05"},
                          {"800:00:00", "00:00:00", "01.02.1900 08:00:00"}};
    std::vector<platform::CallRow> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string line = "M" + std::to_string(i);
        rows.push_back(Row(line, "20240301", "10:00:00", "101", 0, cases[i].first));
        rows.push_back(Row(line, "20240301", "10:00:01", "102", 2, cases[i].second));
    }
    Index(rows);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto r = Search("admin", Everything("M" + std::to_string(i)));
        ASSERT_EQ(r.records.size(), 1u);
        EXPECT_EQ(r.records[0].duration, cases[i].want) << cases[i].first << " + " << cases[i].second;
    }
}

TEST_F(WebSearchTest, IndexMissingOrBadLengthKeepsWhatWasFound) {
    Start(true);
    EXPECT_TRUE(Search("admin", Everything()).records.empty());  // no Records.db yet
    Index({Row("A", "20240301", "10:00:00", "101"), Row("B", "20240301", "11:00:00", "102", 2, "zz"),
           Row("C", "20240301", "12:00:00", "101")});
    EXPECT_EQ(Brief(Search("admin", Everything())), (Lines{"C 12:00:00 101"}));
}

// ---- the archive ----

TEST_F(WebSearchTest, ArchiveFieldsLayoutsPartsAndUsers) {
    Start(false);
    using shared::TailLayout;
    Put({.name = "Office100000.wav", .tail = Tail("101,102")});
    Put({.name = "Old090000.wav", .tail = Tail("101", TailLayout::Older, 0, "123")});
    Put({.name = "Mid090500.wav", .tail = Tail("102", TailLayout::Middle, 0, "5551234", "123")});
    Put({.name = "PartTwo110000.wav", .tail = Tail("101,102", TailLayout::Current, 2)});
    Put({.name = "PartThree110000.wav", .tail = Tail("101,102", TailLayout::Current, 3)});
    Put({.name = "Blank120000.wav", .tail = Tail("")});
    Put({.name = "Rate0130000.wav", .tail = Tail("101"), .rate = 0, .audio = 4800});
    Put({.name = "Ten140000.wav", .tail = Tail("101"), .rate = 8000, .audio = 80000});
    // Opened read-only, a read-only record is listed like any other.
    ::chmod(Put({.name = "Locked150000.wav", .tail = Tail("101")}).c_str(), 0444);
    // Not records: a short name, a name without a time, a link, no trailer.
    const fs::path day = root_ / "arch" / "VoiceData" / "20240301";
    std::ofstream(day / "notes.txt") << "x";
    std::ofstream(day / "desktop.ini") << "[.ShellClassInfo]";
    fs::create_symlink(day / "Office100000.wav", day / "Link100000.wav");
    std::ofstream(day / "Bare160000.wav", std::ios::binary) << std::string(400, '\0');

    const auto r = Search("admin", Everything());
    std::map<std::string, RecData> byLine;
    for (const auto& d : r.records) byLine[d.line] = d;
    std::set<std::string> lines;
    for (const auto& [line, d] : byLine) lines.insert(line);
    // A part number past the end of the list: never listed.
    EXPECT_EQ(lines, (std::set<std::string>{"Blank", "Locked", "Mid", "Office", "Old", "PartTwo", "Rate0", "Ten"}));
    const RecData& o = byLine["Office"];
    EXPECT_EQ(o.date + " " + o.time + " " + o.duration, "01.03.2024 10:00:00 00:00:01");
    EXPECT_EQ(o.ext, shared::FixedWidth("101,102", shared::kTailExtensionWidth));  // as read, blanks kept
    EXPECT_EQ(o.number, shared::FixedWidth("5551234", shared::kTailNumberWidth));
    EXPECT_EQ(o.callerId, shared::FixedWidth("777", shared::kTailCallerIdWidth));
    EXPECT_EQ(byLine["Old"].number, shared::FixedWidth("123", 28));
    EXPECT_EQ(shared::TrimCopy(byLine["Old"].ext), "101");
    EXPECT_EQ(shared::TrimCopy(byLine["Mid"].ext), "102");
    EXPECT_EQ(byLine["Rate0"].duration, "00:00:05");  // (44 + 4800 + 200 - 44) / 1000
    EXPECT_EQ(byLine["Ten"].duration, "00:00:10");
    EXPECT_TRUE(byLine.contains("Locked"));

    struct Case {
        std::string login, ext, number;
        std::set<std::string> want;
    };
    const Case cases[] = {
        {"u101", "", "", {"Office", "Old", "Rate0", "Ten", "Locked"}},  // one allowed extension suffices
        {"u102", "", "", {"Office", "Mid", "PartTwo"}},                 // part 2: only 102 is tested
        {"all", "101", "", {"Office", "Old", "Rate0", "Ten", "Locked"}},
        {"admin", "102", "", {"Office", "Mid", "PartTwo"}},
        {"u101", "102", "", {}},
        {"admin", "", "123", {"Old", "Mid"}},  // the number trimmed, or the caller id
        {"off", "", "", {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> got;
        for (const auto& d : Search(c.login, Everything("", c.ext, c.number)).records) got.insert(d.line);
        EXPECT_EQ(got, c.want) << c.login << " ext=" << c.ext << " number=" << c.number;
    }
    EXPECT_EQ(Search("admin", Everything("Blank")).records.size(), 1u);
    EXPECT_TRUE(Search("admin", Everything("Blank", "101")).records.empty());
}

TEST_F(WebSearchTest, ArchiveWindowEdgesInWalkOrder) {
    Start(false);
    for (const auto& [d, n] : std::vector<std::pair<std::string, std::string>>{{"20240301", "A085959.wav"},
                                                                                {"20240301", "A090000.wav"},
                                                                                {"20240302", "A000000.wav"},
                                                                                {"20240302", "B235959.wav"},
                                                                                {"20240303", "A080000.wav"},
                                                                                {"20240303", "A080001.wav"},
                                                                                {"20240304", "A000000.wav"}})
        Put({.day = d, .name = n, .tail = Tail("101")});
    fs::create_directories(root_ / "arch" / "VoiceData" / "archive1");
    Put({.day = "archive1", .name = "A100000.wav", .tail = Tail("101")});

    struct Case {
        WebFilter f;
        std::set<std::string> want;  // date time line
    };
    const Case cases[] = {
        {Filter("01.03.2024", "09:00:00", "03.03.2024", "08:00:00"),
         {"01.03.2024 09:00:00 A", "02.03.2024 00:00:00 A", "02.03.2024 23:59:59 B", "03.03.2024 08:00:00 A"}},
        {Filter("03.03.2024", "08:00:00", "03.03.2024", "08:00:00"), {"03.03.2024 08:00:00 A"}},
        {Filter("02.03.2024", "00:00:00", "02.03.2024", "23:59:59", "B"), {"02.03.2024 23:59:59 B"}},
        {Filter("04.03.2024", "00:00:00", "01.03.2024", "23:59:59"), {}},
        {Filter("01.03.2024", "aa:00:00", "04.03.2024", "23:59:59"), {}},
        {Filter("01.03.2024", "00:00:00", "04.03.20x4", "23:59:59"), {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> got;
        for (const auto& d : Search("admin", c.f).records) got.insert(d.date + " " + d.time + " " + d.line);
        EXPECT_EQ(got, c.want) << c.f.date1 << " " << c.f.time1 << " - " << c.f.date2 << " " << c.f.time2;
    }
    // The days come in order, whatever order the folder lists them in.
    std::vector<std::string> days;
    for (const auto& d : Search("admin", Everything()).records)
        if (days.empty() || days.back() != d.date) days.push_back(d.date);
    EXPECT_EQ(days, (Lines{"01.03.2024", "02.03.2024", "03.03.2024", "04.03.2024"}));
}

TEST_F(WebSearchTest, ArchiveWalkWaitsForTheArchiveManagersLock) {
    Start(false);
    Put({.name = "A100000.wav", .tail = Tail("101")});
    platform::NamedMutex manager("mutexconv", (root_ / "PKManager" / "locks").string());
    ASSERT_TRUE(manager.Lock());
    auto search = std::async(std::launch::async, [&] { return Search("admin", Everything()); });
    EXPECT_EQ(search.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    manager.Unlock();
    EXPECT_EQ(search.get().records.size(), 1u);
}

// ---- both ----

TEST_F(WebSearchTest, CapKeepsTheFirstRecordsAndSaysItWasCut) {
    for (const bool index : {true, false}) {
        SCOPED_TRACE(index ? "index" : "archive");
        TearDown();
        SetUp();
        Start(index);
        std::vector<platform::CallRow> rows;
        for (int i = 0; i < 5; ++i) {
            const std::string t = "1" + std::to_string(i) + "0000";
            rows.push_back(Row("L", "20240301", t.substr(0, 2) + ":00:00", "101"));
            Put({.name = "L" + t + ".wav", .tail = Tail("101")});
        }
        Index(rows);
        struct Case {
            std::size_t max;
            std::size_t kept;
            bool cut;
        };
        for (const Case c : {Case{3, 3, true}, Case{5, 5, false}, Case{0, 0, true}, Case{9, 5, false}}) {
            const auto r = Search("admin", Everything(), c.max);
            EXPECT_EQ(r.records.size(), c.kept) << c.max;
            EXPECT_EQ(r.cut, c.cut) << c.max;
        }
        EXPECT_EQ(Search("admin", Everything(), 2).records.front().time, index ? "14:00:00" : "10:00:00");
    }
}

TEST_F(WebSearchTest, TwoSessionsEachGetTheirOwnUsersRecords) {
    Start(true);
    std::vector<platform::CallRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(Row("L" + std::to_string(i % 7), "20240301",
                           "1" + std::to_string(i / 60 % 10) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00",
                           i % 2 ? "101" : "102"));
    Index(rows);
    WebSearchResult a, b;
    std::thread t1([&] {
        for (int k = 0; k < 20; ++k) SearchWebRecords(*hub_, "u101", Everything(), 1000, a);
    });
    std::thread t2([&] {
        for (int k = 0; k < 20; ++k) SearchWebRecords(*hub_, "u102", Everything(), 1000, b);
    });
    t1.join();
    t2.join();
    ASSERT_EQ(a.records.size(), 100u);
    ASSERT_EQ(b.records.size(), 100u);
    for (const auto& d : a.records) EXPECT_EQ(d.ext, "101");
    for (const auto& d : b.records) EXPECT_EQ(d.ext, "102");
}

}  // namespace
