// What the console server asks of the index: the record query, the record
// updates, a record's extensions and the call statistics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/IndexDb.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

struct IndexQueryTest : ::testing::Test {
    fs::path dir;
    std::unique_ptr<IndexDb> db;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pkquery-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        db = IndexDb::Open(dir.string());
        ASSERT_TRUE(db);
    }
    void TearDown() override {
        db.reset();
        fs::remove_all(dir);
    }

    static CallRow Row(std::string co, std::string date, std::string time, std::string ext = "101",
                       std::string number = "555", std::string length = "00:00:10", int iext = 0) {
        CallRow r;
        r.co = std::move(co);
        r.date = std::move(date);
        r.time = std::move(time);
        r.ext = std::move(ext);
        r.number = std::move(number);
        r.length = std::move(length);
        r.iext = iext;
        return r;
    }
    void Insert(std::vector<CallRow> rows) { ASSERT_TRUE(db->InsertAll(rows)); }

    // "date time co" of each row the query returns, and the count it announced.
    std::pair<std::size_t, std::vector<std::string>> Query(const RecordQuery& q) {
        std::size_t total = 0;
        std::vector<std::string> keys;
        std::string error;
        EXPECT_TRUE(db->QueryRecords(
            q, [&](std::size_t n) { total = n; },
            [&](const CallRow& r) {
                keys.push_back(r.date + " " + r.time + " " + r.co);
                return true;
            },
            &error))
            << error;
        return {total, keys};
    }
};

TEST_F(IndexQueryTest, OpenExistingNeverCreatesTheFile) {
    const auto other = dir / "other";
    fs::create_directories(other);
    std::string error;
    EXPECT_FALSE(IndexDb::OpenExisting(other.string(), &error));
    EXPECT_FALSE(fs::exists(other / "Records.db"));
    EXPECT_TRUE(IndexDb::OpenExisting(dir.string()));
}

// Queries read through the connection kept open for the file when it is
// free: they still see every later write, a query run inside another gets a
// connection of its own, and a file made again in the same place is read by
// its own connections only.
TEST_F(IndexQueryTest, QueriesSeeLaterWritesAndAFileMadeAgain) {
    RecordQuery all{"20240101", "20241231", "00:00:00", "23:59:59", std::nullopt, std::nullopt};
    Insert({Row("A", "20240301", "10:00:00")});
    EXPECT_EQ(Query(all).second, std::vector<std::string>{"20240301 10:00:00 A"});
    Insert({Row("B", "20240302", "10:00:00")});
    std::vector<std::string> inner;
    EXPECT_TRUE(db->QueryRecords(all, {}, [&](const CallRow&) {
        if (inner.empty()) inner = Query(all).second;
        return true;
    }));
    EXPECT_EQ(inner, (std::vector<std::string>{"20240302 10:00:00 B", "20240301 10:00:00 A"}));

    // The file made again while `old` is still open on the first one: each
    // reads its own file.
    auto old = std::move(db);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    db = IndexDb::Open(dir.string());
    ASSERT_TRUE(db);
    Insert({Row("C", "20240303", "10:00:00")});
    EXPECT_EQ(Query(all).second, std::vector<std::string>{"20240303 10:00:00 C"});
    std::swap(db, old);
    EXPECT_EQ(Query(all).second, (std::vector<std::string>{"20240302 10:00:00 B", "20240301 10:00:00 A"}));
}

TEST_F(IndexQueryTest, WindowAndFiltersSelectNewestFirst) {
    Insert({Row("A", "20240301", "21:59:59"), Row("A", "20240301", "22:00:00"), Row("B", "20240301", "23:00:00"),
            Row("A", "20240302", "06:00:00", "102", "incoming"), Row("A", "20240302", "06:00:01"),
            Row("C", "20240302", "01:00:00", "103", "777"), Row(" ", "20240302", "02:00:00")});
    struct Case {
        const char* name;
        RecordQuery q;
        std::vector<std::string> expected;
    };
    const RecordQuery night{"20240301", "20240302", "22:00:00", "06:00:00", {}, {}};
    RecordQuery lines = night;
    lines.lines = std::vector<std::string>{"A", "C"};
    RecordQuery noLines = night;
    noLines.lines = std::vector<std::string>{};
    RecordQuery numbers = night;
    numbers.numbers = std::vector<std::string>{"777", "incoming"};
    RecordQuery injection = night;
    injection.lines = std::vector<std::string>{"A' OR '1'='1"};
    const Case cases[] = {
        {"across midnight",
         night,
         {"20240302 06:00:00 A", "20240302 02:00:00  ", "20240302 01:00:00 C", "20240301 23:00:00 B",
          "20240301 22:00:00 A"}},
        {"inside a day",
         {"20240301", "20240301", "22:00:00", "22:59:59", {}, {}},
         {"20240301 22:00:00 A"}},
        {"lines", lines, {"20240302 06:00:00 A", "20240302 01:00:00 C", "20240301 22:00:00 A"}},
        {"empty line list: only the blank line", noLines, {"20240302 02:00:00  "}},
        {"numbers", numbers, {"20240302 06:00:00 A", "20240302 01:00:00 C"}},
        {"values are parameters", injection, {}},
    };
    for (const auto& c : cases) {
        const auto [total, keys] = Query(c.q);
        EXPECT_EQ(keys, c.expected) << c.name;
        EXPECT_EQ(total, c.expected.size()) << c.name;
    }
}

TEST_F(IndexQueryTest, UpdatesChangeOnlyTheRecordsRows) {
    Insert({Row("A", "20240301", "10:00:00"), Row("A", "20240301", "10:00:00", "102", "", "00:00:00", 2),
            Row("B", "20240301", "10:00:00"), Row("A", "20240301", "10:00:01")});
    EXPECT_EQ(db->UpdateComment("20240301", "10:00:00", "A", "важно"), 2u);
    EXPECT_EQ(db->UpdateKeepFlag("20240301", "10:00:00", "A", true), 2u);
    EXPECT_EQ(db->UpdateKeepFlag("20240301", "10:00:00", "nobody", true), 0u);
    std::vector<std::string> seen;
    db->ForEachInDays("20240301", "20240301", [&](const CallRow& r) {
        seen.push_back(r.co + r.time + "|" + r.comment + "|" + std::to_string(r.notAutoDel));
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A10:00:00|важно|1", "A10:00:00|важно|1", "A10:00:01| |0",
                                              "B10:00:00| |0"}));
}

TEST_F(IndexQueryTest, RecordExtensionsTakeTheRunOfFurtherRows) {
    Insert({Row("A", "20240301", "10:00:00", "101"), Row("A", "20240301", "10:00:01", "102", "", "00:00:00", 2),
            Row("B", "20240301", "10:00:01", "900"), Row("A", "20240301", "10:00:02", "103", "", "00:00:00", 2),
            Row("A", "20240301", "11:00:00", "104"), Row("A", "20240301", "11:00:01", "105", "", "00:00:00", 2)});
    EXPECT_EQ(db->RecordExtensions("20240301", "10:00:00", "A"), (std::vector<std::string>{"101", "102", "103"}));
    EXPECT_EQ(db->RecordExtensions("20240301", "11:00:00", "A"), (std::vector<std::string>{"104", "105"}));
    EXPECT_EQ(db->RecordExtensions("20240301", "10:00:01", "A"), (std::vector<std::string>{"102", "103"}));
    EXPECT_EQ(db->RecordExtensions("20240301", "09:00:00", "A"), std::vector<std::string>{});
}

TEST_F(IndexQueryTest, StatisticsSkipBlankExtensionsAndKeepWholeDays) {
    Insert({Row("L1", "20240301", "10:00:00", "101", "incoming", "20:00:00"),
            Row("L1", "20240301", "11:00:00", "101", "incoming", "10:00:00"),
            Row("L1", "20240302", "11:00:00", "102", "555", "00:01:30"),
            Row("L2", "20240302", "12:00:00", "102", "incoming", "00:00:30"),
            Row("L2", "20240302", "12:00:01", "103", "", "00:00:05", 2), Row("L1", "20240302", "13:00:00", " "),
            Row("L1", "20240302", "14:00:00", ""), Row("L1", "20240303", "14:00:00", "101")});
    using T = CallTotals;
    struct Case {
        const char* name;
        std::string from, to;
        bool byLine;
        std::function<bool(std::string_view)> visible;
        std::vector<T> expected;
    };
    const Case cases[] = {
        {"by extension", "20240301", "20240302", false, {},
         {T{"101", 2, 108000, 0, 0}, T{"102", 1, 30, 1, 90}, T{"103", 0, 0, 1, 5}}},
        {"by line", "20240301", "20240302", true, {}, {T{"L1", 2, 108000, 1, 90}, T{"L2", 1, 30, 1, 5}}},
        {"restricted by extension", "20240301", "20240302", false, [](std::string_view e) { return e == "102"; },
         {T{"102", 1, 30, 1, 90}}},
        {"restricted by line", "20240301", "20240302", true, [](std::string_view e) { return e == "102"; },
         {T{"L1", 0, 0, 1, 90}, T{"L2", 1, 30, 0, 0}}},
        {"from after to", "20240303", "20240301", false, {}, {}},
        {"no calls", "20250101", "20250131", true, {}, {}},
    };
    for (const auto& c : cases) {
        const auto got = db->CallStatistics(c.from, c.to, c.byLine, c.visible);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

}  // namespace
