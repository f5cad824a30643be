#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/IndexDb.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

struct IndexDbTest : ::testing::Test {
    fs::path dir;
    std::vector<std::string> log;
    IndexLog sink = [this](std::string_view line) { log.emplace_back(line); };
    const SqlServerLinkSettings noServer;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pkindex-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A calls row of ten seconds with the given key.
    static CallRow Row(std::string co, std::string date, std::string time, int iext) {
        CallRow r;
        r.co = std::move(co);
        r.date = std::move(date);
        r.time = std::move(time);
        r.length = "00:00:10";
        r.iext = iext;
        return r;
    }

    // Every row of table calls as sqlite3 itself reads the file: the column
    // names, then one line per row, values separated by "|".
    std::string Dump() {
        sqlite3* db = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_open_v2((dir / "Records.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM calls ORDER BY rowid", -1, &s, nullptr), SQLITE_OK);
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            out += std::string(i ? "|" : "") + sqlite3_column_name(s, i);
        out += "\n";
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const char* type = sqlite3_column_type(s, i) == SQLITE_INTEGER ? "#" : "";
                out += std::string(i ? "|" : "") + type +
                       reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            }
            out += "\n";
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
};

constexpr const char* kHeader = "CO|DATE|TIME|LENGTH|EXT|IEXT|NUMBER|CALLERID|COMMENT|NOTAUTODEL\n";

}  // namespace

TEST_F(IndexDbTest, FiledRecordGivesItsExactCallsRow) {
    struct Case {
        CallRowInput in;
        std::string row;
    };
    const Case cases[] = {
        {{"L1", "20240203", "09 05 07", "00 01 05", "101", 0, "5551234", ""},
         "L1|20240203|09:05:07|00:01:05|101|#0|5551234|| |#0"},
        // Values that would break a statement built as text are stored as given.
        {{"Линия 'a'; DROP TABLE calls", "20240203", "23:59:59", "100 00 00", "101,102", 2, "incoming",
          "+7 (495) \"1\""},
         "Линия 'a'; DROP TABLE calls|20240203|23:59:59|100:00:00|101,102|#2|incoming|+7 (495) \"1\"| |#0"},
        {{"K", "20240203", "00 00 00", "00 00 00", "", 1, "", ""}, "K|20240203|00:00:00|00:00:00||#1||| |#0"},
    };
    std::string expected = kHeader;
    for (const Case& c : cases) {
        const auto r = InsertCallRow(dir.string(), noServer, c.in, sink);
        EXPECT_TRUE(r.callsRow) << c.in.lineName;
        EXPECT_FALSE(r.sqlServerTried);
        expected += c.row + "\n";
    }
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(Dump(), expected);

    // The same rows through the reader, ordered by day and time.
    auto db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    std::vector<std::string> times;
    ASSERT_TRUE(
        db->ForEachInDays("20240203", "20240203", [&](const CallRow& r) { times.push_back(r.time); }));
    EXPECT_EQ(times, (std::vector<std::string>{"00:00:00", "09:05:07", "23:59:59"}));
}

TEST_F(IndexDbTest, DeleteFindsTheRowsOfOneArchivedFile) {
    auto db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    auto row = &IndexDbTest::Row;
    const std::vector<CallRow> rows = {
        row("L1", "20240203", "09:05:07", 0),      // 0 deleted with L1090507.wav
        row("L1", "20240203", "09:05:07", 2),      // 1 deleted too, whatever its IEXT
        row("L1", "20240203", "09:05:08", 2),      // 2 other time
        row("L1", "20240204", "09:05:07", 0),      // 3 other day
        row("L12", "20240203", "09:05:07", 0),     // 4 other line
        row("A:B/C", "20240203", "09:05:07", 0),   // 5 deleted with A0B0C090507.wav
        row("Линия*", "20240203", "10:00:00", 0),  // 6 deleted with Линия0100000.wav
    };
    ASSERT_TRUE(db->InsertAll(rows));

    struct Case {
        std::string day, file;
        std::size_t deleted;
    };
    const Case cases[] = {
        {"20240203", "L1090507.wav", 2},
        {"20240203", "A0B0C090507.wav", 1},
        {"20240203", "Линия0100000.wav", 1},
        {"20240203", "L1090507.wav", 0},  // already gone
    };
    for (const Case& c : cases) {
        const auto n = DeleteCallRow(dir.string(), c.day, c.file, sink);
        ASSERT_TRUE(n) << c.file;
        EXPECT_EQ(*n, c.deleted) << c.file;
    }
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(Dump(), std::string(kHeader) +
                          "L1|20240203|09:05:08|00:00:10||#2||| |#0\n"
                          "L1|20240204|09:05:07|00:00:10||#0||| |#0\n"
                          "L12|20240203|09:05:07|00:00:10||#0||| |#0\n");
}

TEST_F(IndexDbTest, BatchDeleteTakesEachRecordsRowsAndItsRunOfFurtherExtensions) {
    auto db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    auto row = &IndexDbTest::Row;
    std::vector<CallRow> rows = {
        // L1 at 09:05:07 with two further extensions, then the line's next call.
        row("L1", "20240203", "09:05:07", 0), row("L1", "20240203", "09:05:08", 2),
        row("L1", "20240203", "09:05:09", 2), row("L1", "20240203", "09:05:10", 0),  // stays: the next record
        row("L1", "20240203", "09:05:11", 2),                                       // stays: its run
        row("L2", "20240203", "09:05:08", 2),                                       // stays: another line
        // A name with replaced characters, its run running past midnight.
        row("A:B", "20240203", "23:59:59", 0), row("A:B", "20240204", "00:00:00", 2),
        // K9 at 08:00:00 has no row of its own: the IEXT 2 row after it is an earlier record's.
        row("K9", "20240203", "07:59:59", 0), row("K9", "20240203", "08:00:01", 2),
    };
    // A run longer than any record's: cut at the bound.
    rows.push_back(row("M", "20240203", "12:00:00", 0));
    for (std::size_t k = 1; k <= kMaxExtensionRows + 20; ++k) {
        char t[16];
        std::snprintf(t, sizeof t, "12:%02zu:%02zu", k / 60, k % 60);
        rows.push_back(row("M", "20240203", t, 2));
    }
    ASSERT_TRUE(db->InsertAll(rows));
    db.reset();

    const std::vector<std::string> files = {"L1090507.wav", "A0B235959.wav", "K9080000.wav", "M120000.wav",
                                            "notarecord.wav"};
    const auto deleted = DeleteRecordRows(dir.string(), "20240203", files, sink);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->rows, 3u);
    EXPECT_EQ(deleted->extensionRows, 2u + 1u + kMaxExtensionRows);
    EXPECT_TRUE(log.empty()) << log.front();
    std::string left = std::string(kHeader) +
                       "L1|20240203|09:05:10|00:00:10||#0||| |#0\n"
                       "L1|20240203|09:05:11|00:00:10||#2||| |#0\n"
                       "L2|20240203|09:05:08|00:00:10||#2||| |#0\n"
                       "K9|20240203|07:59:59|00:00:10||#0||| |#0\n"
                       "K9|20240203|08:00:01|00:00:10||#2||| |#0\n";
    for (std::size_t k = kMaxExtensionRows + 1; k <= kMaxExtensionRows + 20; ++k) {
        char t[16];
        std::snprintf(t, sizeof t, "12:%02zu:%02zu", k / 60, k % 60);
        left += std::string("M|20240203|") + t + "|00:00:10||#2||| |#0\n";
    }
    EXPECT_EQ(Dump(), left);
}

TEST_F(IndexDbTest, BatchDeleteNeverCreatesTheIndex) {
    const std::vector<std::string> files = {"L1090507.wav"};
    EXPECT_FALSE(DeleteRecordRows(dir.string(), "20240203", files, sink));
    EXPECT_FALSE(fs::exists(dir / "Records.db"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("20240203"), std::string::npos) << log[0];
    EXPECT_FALSE(DeleteRecordRows((dir / "missing").string(), "20240203", files, sink));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(IndexDbTest, FailuresAreLoggedAndNeverThrow) {
    struct Case {
        std::string folder;
        CallRowInput in;
        std::string logged;  // part of the log line
    };
    fs::create_directories(dir / "notadb");
    std::ofstream(dir / "notadb" / "Records.db", std::ios::binary) << std::string(4096, 'x');
    const CallRowInput good{"L1", "20240203", "09 05 07", "00 01 05", "", 0, "", ""};
    CallRowInput badTime = good;
    badTime.startTime = "9 5";
    const Case cases[] = {
        {(dir / "missing").string(), good, "Records.db"},
        {(dir / "notadb").string(), good, "not a database"},
        {dir.string(), badTime, "unreadable"},
    };
    for (const Case& c : cases) {
        log.clear();
        const auto r = InsertCallRow(c.folder, noServer, c.in, sink);
        EXPECT_FALSE(r.callsRow) << c.folder;
        ASSERT_EQ(log.size(), 1u) << c.folder;
        EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    }
    log.clear();
    EXPECT_FALSE(DeleteCallRow(dir.string(), "20240203", "x.wav", sink));
    EXPECT_FALSE(DeleteCallRow((dir / "notadb").string(), "20240203", "L1090507.wav", sink));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(IndexDbTest, ConcurrentWritersLoseNoRow) {
    constexpr int kThreads = 8, kRows = 40;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kRows; ++i) {
                    char time[16];
                    std::snprintf(time, sizeof time, "%02d %02d %02d", t, i / 60, i % 60);
                    InsertCallRow(dir.string(), noServer,
                                  {"L" + std::to_string(t), "20240203", time, "00 00 01"}, sink);
                }
            });
    }
    EXPECT_TRUE(log.empty()) << log.front();
    auto db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    std::set<std::string> seen;
    ASSERT_TRUE(
        db->ForEachInDays("20240101", "20241231", [&](const CallRow& r) { seen.insert(r.co + r.time); }));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRows; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "L%d%02d:%02d:%02d", t, t, i / 60, i % 60);
            EXPECT_TRUE(seen.count(key)) << key;
        }
}

// A new index file opened by several programs at once: each of them must get
// it in WAL mode, also the ones that find another connection switching it.
TEST_F(IndexDbTest, ManyFirstOpensAtOnceAllSucceed) {
    for (int round = 0; round < 10; ++round) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        constexpr int kOpeners = 12;
        std::vector<std::string> errors(kOpeners);
        {
            std::vector<std::jthread> openers;
            for (int t = 0; t < kOpeners; ++t)
                openers.emplace_back([&, t] {
                    std::string error;
                    if (!IndexDb::Open(dir.string(), &error)) errors[static_cast<std::size_t>(t)] = error;
                });
        }
        for (const auto& e : errors) EXPECT_EQ(e, "") << "round " << round;
    }
}

TEST(ClockTextTest, ReadsBothSeparatorsAndLongHours) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"00 01 05", 65},
        {"09:05:07", 32707},
        {"100 00 00", 360000},
        {"", std::nullopt},
        {"00 1 05", std::nullopt},
        {"00 61 00", std::nullopt},
        {"00 00 05 ", std::nullopt},
        {"aa bb cc", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = ParseClockText(c.text);
        EXPECT_EQ(t ? std::optional<std::int64_t>(t->TotalSeconds()) : std::nullopt, c.seconds) << c.text;
    }
    EXPECT_EQ(FormatClockText({100, 0, 1}), "100:00:01");
}

// Rows written again (a replay after a kill, a record indexed by its mover
// and by a rebuild from the archive) are never doubled; other rows of the
// same moment are still added.
TEST_F(IndexDbTest, RowsWrittenAgainAreNeverDoubled) {
    auto db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    CallRow first{"Л/2", "20240305", "10:00:00", "00:00:03", "201", 0, "555", "", " ", 0};
    ASSERT_EQ(db->InsertAllOnce(std::vector<CallRow>{first}), 1u);
    const struct {
        const char* what;
        CallRow row;
        std::size_t added;
    } cases[] = {
        {"the same row", first, 0},
        {"rebuilt from the file name", {"Л02", "20240305", "10:00:00", "00:00:03", "201", 0, "555", "", " ", 0}, 0},
        {"another extension of the call", {"Л/2", "20240305", "10:00:00", "00:00:00", "202", 2, "555", "", " ", 0}, 1},
        {"another line", {"Л/3", "20240305", "10:00:00", "00:00:03", "201", 0, "", "", " ", 0}, 1},
        {"another second", {"Л/2", "20240305", "10:00:01", "00:00:03", "201", 0, "", "", " ", 0}, 1},
    };
    std::size_t total = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db->InsertAllOnce(std::vector<CallRow>{c.row, c.row}), c.added);
        total += c.added;
    }
    std::size_t rows = 0;
    ASSERT_TRUE(db->ForEachInDays("20240305", "20240305", [&](const CallRow&) { ++rows; }));
    EXPECT_EQ(rows, total);
}

// A file that is no database is told apart from a folder that is missing.
// The program keeps a connection of its own to every index it writes; an
// index removed and made again, or set aside, must start empty and take
// nothing of the old file's journal.
TEST_F(IndexDbTest, AnIndexMadeAgainStartsEmpty) {
    for (bool setAside : {false, true}) {
        SCOPED_TRACE(setAside ? "set aside" : "removed");
        ASSERT_TRUE(IndexDb::Open(dir.string())->Insert(Row("Old", "20240101", "10:00:00", 0)));
        if (setAside) {
            ASSERT_TRUE(SetIndexAside(dir.string(), ".old", nullptr));
        } else {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        ASSERT_TRUE(IndexDb::Open(dir.string())->Insert(Row("New", "20240101", "11:00:00", 0)));
        EXPECT_EQ(Dump(), std::string(kHeader) + "New|20240101|11:00:00|00:00:10||#0||| |#0\n");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

TEST_F(IndexDbTest, DamagedFileIsToldApartAndSetAside) {
    bool damaged = true;
    EXPECT_FALSE(IndexDb::Open((dir / "missing").string(), nullptr, {}, &damaged));
    EXPECT_FALSE(damaged);
    std::ofstream(dir / "Records.db") << std::string(4096, 'x');
    EXPECT_FALSE(IndexDb::Open(dir.string(), nullptr, {}, &damaged));
    EXPECT_TRUE(damaged);
    std::string aside;
    ASSERT_TRUE(SetIndexAside(dir.string(), ".damaged-1", &aside));
    EXPECT_EQ(aside, (dir / "Records.db.damaged-1").string());
    EXPECT_TRUE(IndexDb::Open(dir.string(), nullptr, {}, &damaged));
}
