#include <map>
#include <thread>

#include "manager/CallNumbers.h"
#include "manager/tests/ManagerFixture.h"

using namespace manager;
using namespace manager_test;

namespace {

// A row of the call table: present at the start with an age, or arriving
// before pass `arrivesBeforePass`.
struct RowSpec {
    std::string key;  // CO, or EXT when matched by extension
    std::string ext;
    std::string number;
    std::string callerId;
    int direction = 0;
    int ageSeconds = 0;
    int arrivesBeforePass = -1;
};

struct CorrelationCase {
    std::string what;
    bool byExt;
    std::vector<RowSpec> rows;
    std::vector<std::string> extensions;
    std::string number, callerId;
    int passes;                                // passes run
    std::vector<std::string> left;             // keys still in the table at the end
    std::map<int, std::size_t> rowsAfterPass;  // table size seen after a pass
    std::string logTail;                       // end of the PKManager.log line; empty: none
};

class CorrelationTest : public RootFixture {
  protected:
    CallInfoRow Make(const RowSpec& r, bool byExt, std::int64_t unixMs) {
        CallInfoRow row;
        row.ext = byExt ? r.key : r.ext;
        row.co = byExt ? "trunk" : r.key;
        row.number = r.number;
        row.callerId = r.callerId;
        row.direction = r.direction;
        row.addedAt = shared::DateTime::FromUnixMs(unixMs);
        return row;
    }

    // Runs one correlation for line "L1" (or extension "201"), moving the
    // clock a second at a time whenever it sleeps between passes.
    void Run(const CorrelationCase& c) {
        SCOPED_TRACE(c.what);
        StepClock clock;
        TForm1 hub(Root(), clock);
        for (const auto& r : c.rows)
            if (r.arrivesBeforePass < 0)
                hub.callInfo.Append(Make(r, c.byExt, clock.UnixMs() - r.ageSeconds * 1000LL));

        CallNumbers out;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            CorrelateCallInfo(hub, c.byExt ? "201" : "L1", c.byExt, true, out, {});
            done = true;
            clock.Poke();
        });
        int passes = 1;
        for (int seen = 0;; ++passes) {
            ASSERT_TRUE(clock.WaitForSleep(seen, [&] { return done.load(); }));
            if (done) break;
            seen = clock.SleepsBegun();
            {
                std::lock_guard lock(hub.mutexGetNum);
                if (auto it = c.rowsAfterPass.find(passes - 1); it != c.rowsAfterPass.end()) {
                    EXPECT_EQ(hub.callInfo.rows.size(), it->second) << "after pass " << passes - 1;
                }
                for (const auto& r : c.rows)
                    if (r.arrivesBeforePass == passes) hub.callInfo.Append(Make(r, c.byExt, clock.UnixMs()));
            }
            clock.Advance(kPassDelayMs);
        }
        worker.join();

        EXPECT_EQ(out.extensions, c.extensions);
        EXPECT_EQ(out.times.size(), out.extensions.size());
        EXPECT_TRUE(std::is_sorted(out.times.begin(), out.times.end()));
        EXPECT_EQ(out.number, c.number);
        EXPECT_EQ(out.callerId, c.callerId);
        EXPECT_EQ(passes, c.passes);
        std::vector<std::string> left;
        for (const auto& row : hub.callInfo.rows) left.push_back(c.byExt ? row.ext : row.co);
        EXPECT_EQ(left, c.left);
        const std::string log = shared::Cp1251ToUtf8(ReadLog());
        if (c.logTail.empty())
            EXPECT_EQ(log, "");
        else
            EXPECT_TRUE(log.ends_with(c.logTail + "\r\n")) << log;
    }
};

}  // namespace

TEST_F(CorrelationTest, MatchesRowsByLineAndAge) {
    const CorrelationCase cases[] = {
        {"17 s old: used at once",
         false,
         {{"L1", "101", "84950001", "", 0, 17}},
         {"101"},
         "84950001",
         "",
         1,
         {},
         {},
         ""},
        {"19 s old: never used, erased at pass 11; other lines untouched",
         false,
         {{"L1", "101", "1", "", 0, 19}, {"L2", "102", "2", "", 0, 1}},
         {},
         "",
         "",
         19,
         {"L2"},
         {{10, 2}, {11, 1}},
         "Нет новой записи с CO L1. Есть записи с CO:L2."},
        {"arrives 5 s late: used in pass 5",
         false,
         {{"L1", "103", "3", "", 0, 0, 5}},
         {"103"},
         "3",
         "",
         6,
         {},
         {},
         ""},
        {"two outgoing calls: the newer wins, the older goes with it",
         false,
         {{"L1", "101", "old", "", 0, 10}, {"L1", "102", "new", "", 0, 5}, {"L5", "105", "", "", 0, 5}},
         {"102"},
         "new",
         "",
         1,
         {"L5"},
         {},
         ""},
        {"incoming trunk call transferred twice: every leg over all 19 passes, oldest first",
         false,
         {{"L1", "101", "incoming", "8495", 1, 3},
          {"L1", "102", "incoming", "8495", 1, 2},
          {"L1", "103", "incoming", "8495", 1, 0, 10}},
         {"101", "102", "103"},
         "incoming",
         "8495",
         19,
         {},
         {{0, 0}},
         ""},
        {"an old leg of a transferred call is taken once the call is",
         false,
         {{"L1", "100", "incoming", "7", 1, 40}, {"L1", "101", "incoming", "7", 1, 2}},
         {"100", "101"},
         "incoming",
         "7",
         19,
         {},
         {},
         ""},
        {"incoming trunk call ended by an outgoing leg",
         false,
         {{"L1", "101", "incoming", "8495", 1, 3}, {"L1", "104", "84951111", "", 0, 0, 4}},
         {"101", "104"},
         "84951111",
         "",
         5,
         {},
         {},
         ""},
        {"matched by extension: an incoming call closes the search at once",
         true,
         {{"201", "", "incoming", "8496", 1, 2}, {"201", "", "incoming", "8495", 1, 1}},
         {"201"},
         "incoming",
         "8495",
         1,
         {},
         {},
         ""},
        {"no rows at all: the log line ends with the colon",
         true,
         {},
         {},
         "",
         "",
         19,
         {},
         {},
         "Нет новой записи с EXT 201. Есть записи с EXT:"},
        {"rows of other lines only: their keys in the log",
         false,
         {{"5", "", "", "", 0, 1}, {"7", "", "", "", 0, 1}},
         {},
         "",
         "",
         19,
         {"5", "7"},
         {},
         "Нет новой записи с CO L1. Есть записи с CO:5,7."},
    };
    for (const auto& c : cases) {
        Run(c);
        fs::remove(Manager("PKManager.log"));
    }
}

TEST_F(CorrelationTest, UnitsNameTheirLinesByExtensionWhenTheirRecordSaysSo) {
    RegisterUnit(Manager(), shared::RegisterKind::KS, 1, "VARNET01S000001", {}, '+');
    RegisterUnit(Manager(), shared::RegisterKind::KS, 2, "VARNET01S000002", {}, '-');
    RegisterUnit(Manager(), shared::RegisterKind::KM, 0, "VARNET01M000003", {}, '+');
    RegisterUnit(Manager(), shared::RegisterKind::KM, 1, "VARNET01T000004", {}, '+');
    TForm1 hub(Root());
    const std::pair<std::string, bool> cases[] = {
        {"VARNET01S000001", true}, {"VARNET01S000002", false},
        {"VARNET01M000003", true}, {"VARNET01S000003", false},  // the KS file does not hold it
        {"VARNET01T000004", true},  // any other family is looked up in the KM file
    };
    for (const auto& [serial, byExt] : cases) EXPECT_EQ(IsSyncByExt(hub, serial, {}), byExt) << serial;
}

TEST_F(CorrelationTest, UnreadableRegisterFileFallsBackToTrunkLinesAndSays) {
    StepClock clock;
    TForm1 hub(Root(), clock);
    bool result = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = IsSyncByExt(hub, "VARNET01S000001", {});
        done = true;
        clock.Poke();
    });
    for (int seen = 0; !done;) {
        ASSERT_TRUE(clock.WaitForSleep(seen, [&] { return done.load(); }));
        seen = clock.SleepsBegun();
        clock.Advance(10);
    }
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_NE(shared::Cp1251ToUtf8(ReadLog()).find("сопоставляются по CO"), std::string::npos);
}

TEST_F(CorrelationTest, NoteLookupsTakeTheirEntry) {
    TForm1 hub(Root());
    hub.ipNumberTable = {
        {"05.03.2024 10 00 00", "VARNET01V000001", "03", "201", "84951234567", "1"},
        {"05.03.2024 10 00 00", "VARNET01V000009", "04", "202", "84957654321", "0"},
        {"05.03.2024 10 00 00", "VARNET01V000009", "05", " 203 ", " 8 ", "0"},
        {"05.03.2024 10 00 00", "VARNET01V000009", "03", "209", "84959999999", "0"},
    };
    hub.kmNumberTable = {{"VARNET01M000001", "2", "84950000001", 1},
                         {"VARNET01M000001", "x", "bad", 0},
                         {"VARNET01M000001", "03", "84950000003", 0}};
    struct Case {
        std::string serial;
        std::string channel;
        CallNumbers expected;
    };
    // Two units' calls of one start and channel keep their own numbers.
    const Case ip[] = {
        {"VARNET01V000009", "03", {{"209"}, {}, "84959999999", ""}},
        {"VARNET01V000001", "03", {{"201"}, {}, "incoming", "84951234567"}},
        {"VARNET01V000001", "04", {}},  // another unit's channel 04
        {"VARNET01V000009", "04", {{"202"}, {}, "84957654321", ""}},
        {"VARNET01V000009", "05", {{"203"}, {}, "8", ""}},
        {"VARNET01V000001", "03", {}},  // taken already
    };
    for (const auto& c : ip) {
        CallNumbers out;
        LookUpIpNumber(hub, "05.03.2024 10 00 00", c.serial, c.channel, out);
        EXPECT_EQ(out, c.expected) << c.serial << " " << c.channel;
    }
    EXPECT_TRUE(hub.ipNumberTable.empty());

    const std::pair<int, CallNumbers> km[] = {
        {2, {{}, {}, "", "84950000001"}}, {3, {{}, {}, "84950000003", ""}}, {2, {}}};
    for (const auto& [channel, expected] : km) {
        CallNumbers out;
        LookUpKmNumber(hub, "VARNET01M000001", channel, out);
        EXPECT_EQ(out, expected) << channel;
    }
    ASSERT_EQ(hub.kmNumberTable.size(), 1u);
    EXPECT_EQ(hub.kmNumberTable[0].line, "x");
}
