// The server's CTI pairing from tables of event sequences, and the CTI line
// table with what it pushes.
#include <gtest/gtest.h>

#include "server/CtiCalls.h"
#include "server/TForm1.h"

namespace server_test {
namespace {

using server::CtiCallState;
using shared::CtiEventKind;

shared::CtiEvent Ev(CtiEventKind kind, std::string f1, std::string f2, std::string f3 = "", std::string f4 = "") {
    return {kind, {std::move(f1), std::move(f2), std::move(f3), std::move(f4)}};
}
shared::CtiEvent Cal(std::string f1, std::string f2, std::string f3 = "", std::string f4 = "") {
    return Ev(CtiEventKind::Call, std::move(f1), std::move(f2), std::move(f3), std::move(f4));
}
shared::CtiEvent Del(std::string f1, std::string f2, std::string f3 = "", std::string f4 = "") {
    return Ev(CtiEventKind::Del, std::move(f1), std::move(f2), std::move(f3), std::move(f4));
}

TEST(CtiCallPairing, SequencesGiveTheirCallStates) {
    struct Case {
        const char* what;
        std::vector<shared::CtiEvent> events;
        std::vector<CtiCallState> calls;  // of every event, in order
        std::vector<std::string> outgoing;
    } cases[] = {
        {"an incoming trunk call answered by an extension",
         {Cal("CO12", "7", "8123", ""), Cal("EXT101", "7", "8123", "101")},
         {{"CO12", "101", "8123", true, true}},
         {}},
        {"an outgoing call, and the extension's later update keeps it outgoing",
         {Cal("CO12", "7", "", "5550000"), Cal("EXT101", "7", "101", ""), Cal("EXT101", "7", "101", "5550000")},
         {{"CO12", "101", "5550000", true, false}, {"CO12", "101", "5550000", true, false}},
         {"CO12"}},
        {"a trunk leg ended forgets that it was outgoing",
         {Cal("CO12", "7", "", "555"), Cal("EXT101", "7", "101", ""), Del("CO12", "7"), Cal("CO12", "8", "8123", ""),
          Cal("EXT101", "8", "8123", "101")},
         {{"CO12", "101", "555", true, false}, {"CO12", "101", "8123", true, true}},
         {}},
        {"a short extension party takes its numbers",
         {Cal("CO3", "1", "8123", ""), Cal("E1", "1", "8123", "204")},
         {{"CO3", "204", "8123", true, true}},
         {}},
        {"a D leg gives the trunk its calling number once",
         {Cal("CO5", "9", "", ""), Cal("D123456", "9", "777", ""), Cal("D123456", "9", "778", "")},
         {{"CO5", "456", "777", false, true}},
         {}},
        {"a G leg gives the trunk its calling number, and its end pairs the trunk again",
         {Cal("CO5", "3", "", "100"), Cal("G100", "3", "444", ""), Cal("EXT101", "3", "444", "100"), Del("G100", "3")},
         {{"CO5", "101", "444", true, true}, {"CO5", "101", "444", true, true}},
         {}},
        {"an extension calls an extension",
         {Cal("EXT101", "4", "101", ""), Cal("EXT102", "4", "101", "102")},
         {{"EXT101", "101", "102", true, false}, {"EXT102", "102", "101", true, true}},
         {}},
        {"a call id that changes pairs the leg under its new id",
         {Cal("CO12", "7", "8123", ""), Cal("EXT101", "8", "8123", "101"), Ev(CtiEventKind::ChangeId, "EXT101", "8", "7")},
         {{"CO12", "101", "8123", true, true}},
         {}},
        {"a changedat or del that matches nothing changes nothing",
         {Ev(CtiEventKind::ChangeId, "EXT1", "1", "2"), Del("CO1", "1"), Cal("CO1", "1", "5", "")},
         {},
         {}},
        {"state and change files change nothing",
         {Cal("CO12", "7", "8123", ""), Ev(CtiEventKind::State, "EXT101", "7", "8123", "101"),
          Ev(CtiEventKind::Change, "EXT101", "7", "8123", "101")},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server::CtiCallPairing pairing;
        std::vector<CtiCallState> calls;
        for (const auto& e : c.events) {
            auto step = pairing.Apply(e);
            calls.insert(calls.end(), step.calls.begin(), step.calls.end());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(pairing.OutgoingTrunks(), c.outgoing);
    }
}

TEST(CtiCallPairing, DcModeKeepsEveryLegAndPairsNothing) {
    server::CtiCallPairing pairing;
    EXPECT_TRUE(pairing.Apply(Cal("CO12", "7", "8123", "")).calls.empty());
    EXPECT_TRUE(pairing.Apply(Cal("DCS00001 12", "7", "8123", "101")).calls.empty());
    EXPECT_TRUE(pairing.DcMode());
    EXPECT_TRUE(pairing.Apply(Cal("EXT101", "7", "8123", "101")).calls.empty());
    EXPECT_TRUE(pairing.Apply(Cal("EXT101", "7", "8123", "101")).calls.empty());
    EXPECT_EQ(pairing.Legs().size(), 4u);
    // "del" matches party, calling and called number in DC mode.
    EXPECT_EQ(pairing.Apply(Del("EXT101", "other id", "8123", "101")).ended, "EXT101");
    EXPECT_EQ(pairing.Legs().size(), 3u);
    pairing.Apply(Del("EXT101", "7", "8123", "999"));
    EXPECT_EQ(pairing.Legs().size(), 3u);
    EXPECT_TRUE(pairing.Apply(Cal("CO13", "9", "1", "")).calls.empty());
    EXPECT_TRUE(pairing.DcMode());
}

TEST(CtiCallPairing, LegsWithoutAnEndStayAtTheCapOldestDropped) {
    server::CtiCallPairing pairing;
    std::size_t notes = 0;
    for (int i = 0; i < 2000 + 5; ++i) notes += pairing.Apply(Cal("CO1", std::to_string(i), "", "")).notes.size();
    EXPECT_EQ(pairing.Legs().size(), 2000u);
    EXPECT_EQ(pairing.Legs().front().callId, "5");
    EXPECT_EQ(notes, 5u);
}

TEST(CtiLineTable, RecordsCallsAndPushesWhatIsNew) {
    std::vector<server::CtiLine> table;
    std::vector<std::string> notes;
    auto apply = [&](CtiCallState call) { return server::ApplyCtiCall(table, call, 3, &notes); };

    EXPECT_EQ(apply({"CO12", "0101", "8123", true, true}), (server::CtiPush{"12", "8123", "0101", true}));
    EXPECT_EQ(table.back().number, "101");  // shown without leading zeros; pushed as received
    EXPECT_EQ(apply({"CODCS0000142", "abc", "", false, false}), (server::CtiPush{"42", "", "abc", false}));
    // An extension appears once; a second call state updates its entry only.
    EXPECT_EQ(apply({"EXT204", "204", "8123", true, true}), (server::CtiPush{"EXT204", "8123", "204", true}));
    EXPECT_FALSE(apply({"EXT204", "204", "999", true, false}));
    EXPECT_EQ(table.back().partyNumber, "999");
    EXPECT_EQ(table.back().incoming, 0);
    // A trunk is appended on every call state, the oldest dropped at the cap.
    EXPECT_TRUE(apply({"CO12", "5", "6", true, false}));
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.front().line, "CODCS0000142");
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(table.back().number, "5");

    server::EndCtiLine(table, "CODCS0000142");
    server::EndCtiLine(table, "nobody");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.front().line, "EXT204");
}

TEST(CtiLineTable, ShownNumbers) {
    const struct {
        const char* number;
        bool normalize;
        const char* shown;
    } cases[] = {{"0101", true, "101"}, {"0101", false, "0101"}, {"0", true, "0"},         {"00", true, "00"},
                 {"12a", true, "12a"},  {"", true, ""},          {"89161234567", true, "89161234567"},
                 {"-5", true, "-5"}};
    for (const auto& c : cases) EXPECT_EQ(server::CtiShownNumber(c.number, c.normalize), c.shown) << c.number;
}

}  // namespace
}  // namespace server_test
