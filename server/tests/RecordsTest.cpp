// The record requests over the console port: the records stream from the
// index and from the archive on the console's push port, fetch, comment,
// keep, delete and the call statistics, for the administrator and for a
// user who sees only its extensions.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"

#include <atomic>
#include <chrono>
#include <thread>
#include "server/Records.h"
#include "server/tests/ServerFixture.h"
#include "shared/RecordTail.h"
#include "shared/Text.h"
#include "sim/PushReceiver.h"

namespace {

using namespace server_test;
namespace console = shared::console;
using Key = sim::ConsoleClient::RecordKey;

constexpr int kAdmin = 2, kRestricted = 3, kAll = 4;

platform::CallRow Row(std::string co, std::string date, std::string time, std::string ext = "101", int iext = 0,
                      std::string length = "00:01:00") {
    platform::CallRow r;
    r.co = std::move(co);
    r.date = std::move(date);
    r.time = std::move(time);
    r.ext = std::move(ext);
    r.iext = iext;
    r.length = std::move(length);
    r.number = "5551234";
    r.callerId = "777";
    return r;
}

// The file form of today's trailer.
std::string Tail(const std::string& exts, char mark = 'I', std::uint8_t part = 0, const std::string& number = "5551234") {
    std::string t = shared::RecordTailFileForm(shared::BuildRecordTail(number, exts, "777"));
    t[0] = mark;
    t[39] = static_cast<char>(part);
    return t;
}

// A header with `rate` average bytes per second, `audio` bytes, then `tail`.
std::string Wav(const std::string& tail, std::uint32_t rate = 8000, std::size_t audio = 8000 * 60) {
    std::string h = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x06\0\x02\0\x40\x1f\0\0", 12);
    for (int i = 0; i < 4; ++i) h += static_cast<char>((rate >> (8 * i)) & 0xFF);
    h += std::string("\x02\0\x08\0", 4) + "data" + std::string(4, '\0');
    return h + std::string(audio, '\0') + tail;
}

class RecordsTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(pushes_.Start("0.0.0.0", 0, sim::PushReceiver::Mode::Normal));
        registry_ += "pushport=" + std::to_string(pushes_.Port()) + "\r\nrequestreadtimeoutms=1000\r\n";
        fs::create_directories(root_ / "db");
        fs::create_directories(root_ / "arch" / "VoiceData");
    }
    void StartWith(bool index) {
        shared::UserSettings s = Users();
        s.users = {{"admin", "a", "", "", true, false, false, false},
                   {"restricted", "r", "101;201", "", true, true, true, true},
                   {"all", "x", "", "", true, false, false, false}};
        s.archiveRoot = (root_ / "arch").string();
        s.databaseFolder = (root_ / "db").string();
        s.writeDatabase = index ? 1 : 0;
        WriteUsers(s);
        Start();
        hub_->RegisterConsole("127.0.0.2", "admin");
        hub_->RegisterConsole("127.0.0.3", "restricted");
        hub_->RegisterConsole("127.0.0.4", "all");
    }
    void Index(const std::vector<platform::CallRow>& rows) {
        auto db = platform::IndexDb::Open((root_ / "db").string());
        ASSERT_TRUE(db && db->InsertAll(rows));
    }
    std::vector<platform::CallRow> AllRows() {
        std::vector<platform::CallRow> rows;
        auto db = platform::IndexDb::Open((root_ / "db").string());
        db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) { rows.push_back(r); });
        return rows;
    }
    std::string Put(const std::string& day, const std::string& name, const std::string& bytes) {
        const fs::path dir = root_ / "arch" / "VoiceData" / day;
        fs::create_directories(dir);
        std::ofstream((dir / name).string(), std::ios::binary) << bytes;
        return (dir / name).string();
    }
    std::string File(const std::string& day, const std::string& name) {
        return platform::ReadFile((root_ / "arch" / "VoiceData" / day / name).string()).value_or("<missing>");
    }

    // The raw push of one query (after its letter) and its decoding.
    struct Stream {
        std::string body;
        std::optional<console::RecordsStream> decoded;
    };
    Stream Query(int console, const std::string& from, const std::string& fromTime, const std::string& to,
                 const std::string& toTime, std::array<std::pair<bool, std::string>, 3> filters = {}) {
        const std::size_t before = pushes_.Received().size();
        EXPECT_TRUE(Console(console).QueryRecords(from, fromTime, to, toTime, filters));
        Stream s;
        if (!pushes_.WaitFor(before + 1, 5000)) return s;
        const auto got = pushes_.Received()[before];
        EXPECT_EQ(got.letter, 'f');
        s.body = got.body;
        s.decoded = console::DecodeRecordsStream(s.body);
        return s;
    }
    Stream All(int console = kAdmin, std::array<std::pair<bool, std::string>, 3> filters = {}) {
        return Query(console, "01.01.1899", "00:00:00", "01.01.2099", "23:59:59", filters);
    }

    sim::PushReceiver pushes_;
};

// ---- the index mode ----

TEST_F(RecordsTest, IndexStreamIsFramedInBlocksOfAHundredRows) {
    StartWith(true);
    struct Case {
        std::size_t rows;
        std::vector<int> progress;
    };
    std::vector<int> hundred;
    for (int p = 1; p <= 100; ++p) hundred.push_back(p);
    const Case cases[] = {{0, {}}, {3, {33, 66, 100}}, {100, hundred}, {250, {}}};
    std::size_t inserted = 0;
    for (const auto& c : cases) {
        std::vector<platform::CallRow> rows;
        for (; inserted < c.rows; ++inserted) {
            char time[16];
            std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu", inserted / 3600, inserted / 60 % 60, inserted % 60);
            rows.push_back(Row("L1", "20240301", time));
        }
        Index(rows);
        const auto s = All();
        ASSERT_TRUE(s.decoded) << c.rows;
        ASSERT_EQ(s.decoded->rows.size(), c.rows);
        if (!c.progress.empty()) EXPECT_EQ(s.decoded->progress, c.progress) << c.rows;
        // The bytes are exactly the protocol's framing of those rows.
        EXPECT_EQ(s.body, console::EncodeRecordsStream(*s.decoded).substr(2)) << c.rows;
        if (c.rows > 0) EXPECT_EQ(s.decoded->rows.front().start, "01.03.2024 " + AllRows().back().time);
    }
    // 250 rows: two full blocks, "50", then 50 rows and 9650 zero bytes.
    const auto s = All();
    const std::string tail = s.body.substr(s.body.size() - 19000 - 10);
    EXPECT_EQ(shared::FieldToText(tail.substr(0, 10)), "50");
    EXPECT_EQ(tail.substr(10 + 50 * 187), std::string(9650, '\0'));
    EXPECT_EQ(shared::FieldToText(s.body.substr(s.body.size() - 3 * 19000 - 30, 10)), "y");
}

TEST_F(RecordsTest, EmptyIndexAnswerAndMissingIndex) {
    StartWith(true);
    // No Records.db: the stream ends after its mode, and none is created.
    auto s = All();
    EXPECT_EQ(s.body, std::string("y\0", 2));
    EXPECT_FALSE(fs::exists(root_ / "db" / "Records.db"));
    Index({});
    s = All();
    EXPECT_EQ(s.body, std::string("y\0", 2) + shared::TextToField("y", 10) + shared::TextToField("0", 10) +
                          shared::TextToField("0", 10));
}

TEST_F(RecordsTest, IndexRowsAreMergedFilteredAndRestricted) {
    StartWith(true);
    Index({Row("Office", "20240301", "10:00:00", "101", 0, "00:01:00"),
           Row("Office", "20240301", "10:00:01", "102", 2, "00:02:00"),
           Row("Office", "20240301", "10:00:02", "103", 2, "00:00:30"),
           Row("Склад_Север", "20240301", "11:00:00", "201"), Row("Hall", "20240301", "12:00:00", "101,102"),
           Row("Late", "20240301", "09:59:59", "301"), Row("Late", "20240301", "10:00:05", "302", 2),
           Row("Late", "20240301", "10:00:06", "303", 2), Row("Night", "20240302", "06:00:01", "101")});
    auto lines = [](const Stream& s) {
        std::vector<std::string> out;
        for (const auto& r : s.decoded->rows) out.push_back(r.start + "|" + r.line + "|" + r.extensions + "|" + r.length);
        return out;
    };
    struct Case {
        const char* name;
        int console;
        std::array<std::pair<bool, std::string>, 3> filters;
        std::vector<std::string> expected;
    };
    const std::string merged = "01.03.2024 10:00:00|Office|101,102,103|00:03:30";
    const std::string cyr = "01.03.2024 11:00:00|Склад_Север|201|00:01:00";
    const std::string hall = "01.03.2024 12:00:00|Hall|101,102|00:01:00";
    const Case cases[] = {
        {"whole window", kAdmin, {}, {hall, cyr, merged}},
        {"extension 102 passes the merged call only", kAdmin, {{{false, ""}, {true, "102"}, {false, ""}}}, {merged}},
        {"empty extension list lets nothing through", kAdmin, {{{false, ""}, {true, ""}, {false, ""}}}, {}},
        {"empty line list selects the blank line only", kAdmin, {{{true, ""}, {false, ""}, {false, ""}}}, {}},
        {"a line list with the Cyrillic name", kAdmin, {{{true, "Склад_Север"}, {false, ""}, {false, ""}}}, {cyr}},
        {"restricted to 101 and 201", kRestricted, {}, {cyr, merged}},
        {"a user with no extensions sees all", kAll, {}, {hall, cyr, merged}},
    };
    for (const auto& c : cases) {
        const auto s = Query(c.console, "01.03.2024", "10:00:00", "02.03.2024", "06:00:00", c.filters);
        ASSERT_TRUE(s.decoded) << c.name;
        EXPECT_EQ(lines(s), c.expected) << c.name;
    }
    // Every row 187 bytes, the Cyrillic one too (cp1251 on the wire).
    const auto s = Query(kAdmin, "01.03.2024", "00:00:00", "01.03.2024", "23:59:59");
    const std::size_t blockAt = s.body.size() - 19000;
    EXPECT_EQ(s.body.substr(blockAt + 187 + 20, 20), shared::FixedWidth(shared::Utf8ToCp1251("Склад_Север"), 20));
    EXPECT_EQ(s.body.substr(blockAt + 2 * 187, 20), "01.03.2024 10:00:00 ");
}

TEST_F(RecordsTest, CommentIsCutAndKeepFlagSent) {
    StartWith(true);
    auto row = Row("L1", "20240301", "10:00:00");
    row.comment = "1234567890123456789012345";
    row.notAutoDel = 1;
    Index({row});
    const auto s = All();
    ASSERT_TRUE(s.decoded);
    ASSERT_EQ(s.decoded->rows.size(), 1u);
    const std::string bytes = s.body.substr(s.body.size() - 19000, 187);
    EXPECT_EQ(bytes.substr(165, 20), "12345678901234567890");
    EXPECT_EQ(bytes[185], '1');
    EXPECT_EQ(bytes[186], '0');
}

TEST_F(RecordsTest, ManyRowsSpillToATemporaryFileAndStillArriveInOrder) {
    server::RowSpool spool(187, 3);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(spool.Append(std::string(187, static_cast<char>('a' + i))));
    EXPECT_TRUE(spool.Spilled());
    std::string out;
    ASSERT_TRUE(spool.Read(2, 5, out));
    std::string expected;
    for (int i = 2; i < 7; ++i) expected += std::string(187, static_cast<char>('a' + i));
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(spool.Read(8, 3, out));
    EXPECT_FALSE(spool.Append("short"));
}

TEST_F(RecordsTest, MalformedWindowSendsNothing) {
    StartWith(true);
    Index({Row("L1", "20240301", "10:00:00")});
    const std::size_t before = pushes_.Received().size();
    EXPECT_TRUE(Console(kAdmin).QueryRecords("0x.03.2024", "00:00:00", "01.03.2024", "23:59:59", {}));
    EXPECT_TRUE(Console(kAdmin).QueryRecords("01.03.2024", "00:00:00", "01.03.2024", "23:5", {}));
    EXPECT_FALSE(pushes_.WaitFor(before + 1, 500));
}

// ---- the archive mode ----

TEST_F(RecordsTest, ArchiveStreamHonoursTheWindowAndTheTrailers) {
    StartWith(false);
    Put("20240301", "Office095959.wav", Wav(Tail("101")));
    Put("20240301", "Office100000.wav", Wav(Tail("101", 'N')));
    Put("20240301", "desktop.ini", "[x]");
    Put("20240229", "Office120000.wav", Wav(Tail("101")));
    Put("20240302", "Office000000.wav", Wav(Tail("101")));
    Put("2024back", "Office120000.wav", Wav(Tail("101")));
    // The older layout: number cut at 28, extensions at 36-63, comment at 100.
    const std::string older = shared::FixedWidth("INUM" + std::string(30, '9'), 32) + "IEXT" +
                              shared::FixedWidth("201", 28) + "ICID" + shared::FixedWidth("777", 28) + "ICMT" +
                              shared::FixedWidth("old comment", 100);
    Put("20240301", "Old110000.wav", Wav(older, 800, 60000));
    const std::string readOnly = Put("20240301", "Ro120000.wav", Wav(Tail("101,102,103", 'I', 2)));
    ::chmod(readOnly.c_str(), 0444);

    const auto s = Query(kAdmin, "01.03.2024", "10:00:00", "01.03.2024", "23:59:59");
    ASSERT_TRUE(s.decoded);
    EXPECT_FALSE(s.decoded->databaseMode);
    auto entries = s.decoded->entries;
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.start < b.start; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].start, "01.03.2024 10:00:00");
    EXPECT_TRUE(entries[0].kept);
    EXPECT_EQ(entries[0].duration, "00:01:00");
    EXPECT_EQ(entries[1].line, "Old");
    EXPECT_EQ(entries[1].number, std::string(28, '9'));
    EXPECT_EQ(entries[1].extensions, "201");
    EXPECT_EQ(entries[1].comment, "old comment");
    EXPECT_FALSE(entries[1].kept);
    EXPECT_EQ(entries[1].duration, "00:01:00");  // 800 bytes a second count as 1000
    EXPECT_EQ(entries[2].line, "Ro");
    EXPECT_EQ(entries[2].part, 2);

    // Part 2 is extension 102 alone; the restricted user sees 101 and 201 only.
    const auto ext = Query(kAdmin, "01.03.2024", "10:00:00", "01.03.2024", "23:59:59",
                           {{{false, ""}, {true, "102"}, {false, ""}}});
    ASSERT_TRUE(ext.decoded);
    ASSERT_EQ(ext.decoded->entries.size(), 1u);
    EXPECT_EQ(ext.decoded->entries[0].line, "Ro");
    const auto mine = Query(kRestricted, "01.03.2024", "10:00:00", "01.03.2024", "23:59:59");
    ASSERT_TRUE(mine.decoded);
    std::vector<std::string> seen;
    for (const auto& e : mine.decoded->entries) seen.push_back(e.line);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Office", "Old"}));
}

TEST_F(RecordsTest, ArchiveEntriesGoInBatchesOfTen) {
    StartWith(false);
    for (int i = 0; i < 23; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "L%02d101010.wav", i);
        Put("20240301", name, Wav(Tail("101"), 8000, 100));
    }
    const auto s = All();
    ASSERT_TRUE(s.decoded);
    EXPECT_EQ(s.decoded->entries.size(), 23u);
    // Batches of 10, 10 and 3, then "no".
    shared::FieldReader r(s.body);
    EXPECT_EQ(r.Text(2), "n");
    std::vector<long long> batches;
    while (r.Ok() && r.Text(10) == "yes") {
        batches.push_back(r.Number(10));
        r.Raw(static_cast<std::size_t>(batches.back()) * console::kRecordEntrySize);
    }
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(batches, (std::vector<long long>{10, 10, 3}));
    const auto none = Query(kAdmin, "01.01.2020", "00:00:00", "01.01.2020", "23:59:59");
    EXPECT_EQ(none.body, std::string("n\0", 2) + shared::TextToField("no", 10));
}

// ---- the record operations ----

TEST_F(RecordsTest, OperationsChangeTheTrailerAndTheRow) {
    StartWith(true);
    const std::string path = Put("20240301", "Office100000.wav", Wav(Tail("101,102,103")));
    const auto size = fs::file_size(path);
    Index({Row("Office", "20240301", "10:00:00", "101")});
    const Key key{"Office", "01.03.2024 10 00 00"};

    // The administrator's fetch returns the file's bytes.
    EXPECT_EQ(Console(kAdmin).FetchRecord(key), File("20240301", "Office100000.wav"));

    const std::string comment = "Перезвонить клиенту завтра утром, до десяти";  // 43 characters
    ASSERT_TRUE(Console(kAdmin).SetComment("Office", "01.03.2024", "10:00:00", comment));
    auto tail = shared::ReadRecordTail(path);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->comment, shared::Cp1251ToUtf8(shared::Utf8ToCp1251(comment).substr(0, 28)));
    EXPECT_EQ(tail->extensions.substr(0, 11), "101,102,103");
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(AllRows().at(0).comment, comment);

    struct Flag {
        bool keep;
        char mark;
        int row;
    };
    for (const Flag f : {Flag{true, 'N', 1}, Flag{false, 'I', 0}}) {
        ASSERT_TRUE(Console(kAdmin).SetKeepFlag(key, f.keep));
        EXPECT_EQ(shared::ReadRecordTail(path)->keepMark, f.mark);
        EXPECT_EQ(AllRows().at(0).notAutoDel, f.row);
    }
    // Any flag text but "1" clears.
    ASSERT_TRUE(Console(kAdmin).SetKeepFlag(key, true));
    ASSERT_TRUE(Console(kAdmin).Request('r', {{"Office", 30}, {"01.03.2024 10 00 00", 30}, {"x", 1}}));
    EXPECT_EQ(shared::ReadRecordTail(path)->keepMark, 'I');

    // A malformed key touches neither the file nor the row.
    const std::string before = File("20240301", "Office100000.wav");
    ASSERT_TRUE(Console(kAdmin).Request('r', {{"Office", 30}, {"01.03.2024 10:00:00", 30}, {"1", 1}}));
    ASSERT_TRUE(Console(kAdmin).SetComment("Office", "1.03.2024", "10:00:00", "no"));
    EXPECT_EQ(File("20240301", "Office100000.wav"), before);
    EXPECT_EQ(AllRows().at(0).notAutoDel, 0);

    ASSERT_TRUE(Console(kAdmin).DeleteRecords({key}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(AllRows().empty());
}

TEST_F(RecordsTest, RestrictedUserCannotReachRecordsItMayNotSee) {
    StartWith(true);
    const std::string hidden = Put("20240301", "Hall100000.wav", Wav(Tail("555")));
    const std::string shown = Put("20240301", "Desk100000.wav", Wav(Tail("201")));
    Index({Row("Hall", "20240301", "10:00:00", "555"), Row("Desk", "20240301", "10:00:00", "201")});
    const std::string hiddenBytes = File("20240301", "Hall100000.wav");
    auto c = Console(kRestricted);
    EXPECT_EQ(c.FetchRecord({"Hall", "01.03.2024 10 00 00"}), std::string());
    ASSERT_TRUE(c.SetComment("Hall", "01.03.2024", "10:00:00", "mine"));
    ASSERT_TRUE(c.SetKeepFlag({"Hall", "01.03.2024 10 00 00"}, true));
    ASSERT_TRUE(c.DeleteRecords({{"Hall", "01.03.2024 10 00 00"}}));
    EXPECT_EQ(File("20240301", "Hall100000.wav"), hiddenBytes);
    EXPECT_EQ(AllRows().size(), 2u);
    for (const auto& r : AllRows()) {
        EXPECT_EQ(r.comment, " ");
        EXPECT_EQ(r.notAutoDel, 0);
    }
    // Its own record it may fetch and delete; a record only in the index
    // (its file gone) is judged by its rows.
    EXPECT_EQ(c.FetchRecord({"Desk", "01.03.2024 10 00 00"}), File("20240301", "Desk100000.wav"));
    fs::remove(shown);
    ASSERT_TRUE(c.SetComment("Desk", "01.03.2024", "10:00:00", "ok"));
    ASSERT_TRUE(c.DeleteRecords({{"Desk", "01.03.2024 10 00 00"}}));
    const auto rows = AllRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].co, "Hall");
}

TEST_F(RecordsTest, DeleteTakesTheRowsOfEachKeyAndNothingElse) {
    StartWith(true);
    Put("20240301", "A100000.wav", Wav(Tail("101")));
    Put("20240301", "C100000.wav", Wav(Tail("101")));
    Put("20240301", "M110000.wav", Wav(Tail("101,102")));
    Put("20240301", "M090000.wav", Wav(Tail("105")));
    Put("20240301", "A0B102030.wav", Wav(Tail("101")));
    Index({Row("A", "20240301", "10:00:00"), Row("B", "20240301", "10:00:00"), Row("C", "20240301", "10:00:00"),
           Row("M", "20240301", "09:00:00", "105"), Row("M", "20240301", "09:00:01", "106", 2),
           Row("M", "20240301", "11:00:00", "101"), Row("M", "20240301", "11:00:01", "102", 2),
           Row("M", "20240301", "11:00:02", "103", 2), Row("A:B", "20240301", "10:20:30")});
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& r : AllRows()) out.push_back(r.co + " " + r.time);
        return out;
    };
    // A count beyond the bound, and a request cut short: nothing changes.
    ASSERT_TRUE(Console(kAdmin).Request('n', {{"1000000000", 10}, {"A", 30}, {"01.03.2024 10 00 00", 30}}));
    ASSERT_TRUE(Console(kAdmin).Request('n', {{"2", 10}, {"A", 30}, {"01.03.2024 10 00 00", 30}}));
    EXPECT_EQ(keys().size(), 9u);
    EXPECT_TRUE(fs::exists(root_ / "arch/VoiceData/20240301/A100000.wav"));

    // Three keys whose second file is missing: all three rows, both files.
    ASSERT_TRUE(Console(kAdmin).DeleteRecords(
        {{"A", "01.03.2024 10 00 00"}, {"B", "01.03.2024 10 00 00"}, {"C", "01.03.2024 10 00 00"}}));
    EXPECT_FALSE(fs::exists(root_ / "arch/VoiceData/20240301/A100000.wav"));
    EXPECT_FALSE(fs::exists(root_ / "arch/VoiceData/20240301/C100000.wav"));
    // The merged call goes with its further rows; the older record of the line keeps its own.
    ASSERT_TRUE(Console(kAdmin).DeleteRecords({{"M", "01.03.2024 11 00 00"}}));
    EXPECT_EQ(keys(), (std::vector<std::string>{"M 09:00:00", "M 09:00:01", "A:B 10:20:30"}));
    // A line with a colon is the file with the replaced name.
    EXPECT_EQ(Console(kAdmin).FetchRecord({"A:B", "01.03.2024 10 20 30"}), File("20240301", "A0B102030.wav"));
    ASSERT_TRUE(Console(kAdmin).DeleteRecords({{"A:B", "01.03.2024 10 20 30"}}));
    EXPECT_FALSE(fs::exists(root_ / "arch/VoiceData/20240301/A0B102030.wav"));
    EXPECT_EQ(keys(), (std::vector<std::string>{"M 09:00:00", "M 09:00:01"}));
}

TEST_F(RecordsTest, LinksAreNeverFollowed) {
    StartWith(false);
    const std::string outside = (root_ / "outside.wav").string();
    std::ofstream(outside, std::ios::binary) << Wav(Tail("101"));
    const std::string bytes = platform::ReadFile(outside).value();
    fs::create_directories(root_ / "arch/VoiceData/20240301");
    fs::create_symlink(outside, root_ / "arch/VoiceData/20240301/L100000.wav");
    const Key key{"L", "01.03.2024 10 00 00"};
    EXPECT_EQ(Console(kAdmin).FetchRecord(key), std::string());
    ASSERT_TRUE(Console(kAdmin).SetKeepFlag(key, true));
    ASSERT_TRUE(Console(kAdmin).SetComment("L", "01.03.2024", "10:00:00", "x"));
    ASSERT_TRUE(Console(kAdmin).DeleteRecords({key}));
    EXPECT_TRUE(fs::is_symlink(root_ / "arch/VoiceData/20240301/L100000.wav"));
    EXPECT_EQ(platform::ReadFile(outside), bytes);
    // A key whose line reaches up is one name in the day folder, never a path.
    Put("20240301", "..0x100000.wav", Wav(Tail("101")));
    EXPECT_EQ(Console(kAdmin).FetchRecord({"../x", "01.03.2024 10 00 00"}), File("20240301", "..0x100000.wav"));
}

TEST_F(RecordsTest, StatisticsOverTheIndex) {
    StartWith(false);  // read whatever the mode
    Index({Row("L1", "20240301", "10:00:00", "101", 0, "20:00:00"), Row("L1", "20240302", "10:00:00", "101", 0, "05:00:00"),
           Row("L2", "20240302", "11:00:00", "201"), Row("L2", "20240302", "12:00:00", " "),
           Row("L3", "20240302", "12:00:00", "555")});
    auto rows = AllRows();
    auto stats = [&](int console, const std::string& mode) {
        const auto a = Console(console).CallStatistics("01.03.2024", "02.03.2024", mode);
        EXPECT_TRUE(a);
        return console::DecodeStatistics(a.value_or("")).value_or(std::vector<console::StatisticsRow>{});
    };
    using R = console::StatisticsRow;
    EXPECT_EQ(stats(kAdmin, "0"), (std::vector<R>{{"101", "0", "00:00:00", "2", "25:00:00", "2", "25:00:00"},
                                                  {"201", "0", "00:00:00", "1", "00:01:00", "1", "00:01:00"},
                                                  {"555", "0", "00:00:00", "1", "00:01:00", "1", "00:01:00"}}));
    EXPECT_EQ(stats(kRestricted, "x"), (std::vector<R>{{"L1", "0", "00:00:00", "2", "25:00:00", "2", "25:00:00"},
                                                       {"L2", "0", "00:00:00", "1", "00:01:00", "1", "00:01:00"}}));
    const auto none = Console(kAdmin).CallStatistics("02.03.2024", "01.03.2024", "0");
    EXPECT_EQ(none, shared::TextToField("0", 10));
}

}  // namespace

namespace {

// A console that stops reading its push port holds neither the archive lock
// nor the server: the archive manager takes "mutexconv" and other requests
// are answered while the stream waits on it.
TEST_F(RecordsTest, AConsoleThatStopsReadingHoldsNoLock) {
    const auto port = pushes_.Port();
    pushes_.Stop();
    ASSERT_TRUE(pushes_.Start("0.0.0.0", port, sim::PushReceiver::Mode::BlackHole));
    registry_ += "pushsendtimeoutms=4000\r\n";
    StartWith(false);
    const std::string wav = Wav(Tail("101"), 8000, 100);
    for (int i = 0; i < 20000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "L%05d101010.wav", i);
        Put("20240301", name, wav);
    }
    std::atomic<bool> done{false};
    std::thread query([&] {
        Console(kAdmin).QueryRecords("01.03.2024", "00:00:00", "01.03.2024", "23:59:59", {});
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done);  // the stream waits on the console
    platform::NamedMutex mutexconv("mutexconv", Manager() + "/locks");
    EXPECT_TRUE(mutexconv.TryLockFor(1000));
    mutexconv.Unlock();
    EXPECT_TRUE(Console(kAll).Probe());
    query.join();
}

}  // namespace
