#include <gtest/gtest.h>

#include "manager/CtiPairing.h"

using namespace manager;
using shared::CtiEventKind;

namespace {

struct Step {
    std::uint32_t tick;
    const char* kind;  // cal changedat del sta
    std::string f1, f2, f3, f4;
};

shared::CtiEvent EventOf(const Step& s) {
    shared::CtiEvent e;
    e.kind = shared::CtiKindOfName(s.kind);
    e.fields = {s.f1, s.f2, s.f3, s.f4};
    return e;
}

std::vector<CtiEntry> Feed(CtiPairing& p, const std::vector<Step>& steps, std::vector<std::string>* notes = nullptr) {
    std::vector<CtiEntry> moved;
    for (const auto& s : steps) {
        auto out = p.Apply(EventOf(s), s.tick);
        moved.insert(moved.end(), out.moved.begin(), out.moved.end());
        if (notes) notes->insert(notes->end(), out.notes.begin(), out.notes.end());
    }
    return moved;
}

}  // namespace

TEST(CtiPairingTest, EachPassPublishesTheCallThatTheEndOfItsLegMoves) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<CtiEntry> moved;
        std::vector<CtiPending> pending;  // left at the end
    } cases[] = {
        {"incoming trunk answered (C and D legs)",
         {{0, "cal", "C101", "7"}, {10, "cal", "Dxyz55", "7", "812"}, {1500, "del", "C101", "7"}},
         {{"C101", "C101", "55", "incoming", "812", 0}},
         {}},
        {"a CO key loses its prefix",
         {{0, "cal", "CO101", "7"}, {10, "cal", "Dxyz55", "7", "812"}, {1500, "del", "CO101", "7"}},
         {{"CO101", "101", "55", "incoming", "812", 0}},
         {}},
        {"ended within a second of the pairing: dropped",
         {{0, "cal", "C101", "7"}, {10, "cal", "Dxyz55", "7", "812"}, {1010, "del", "C101", "7"}},
         {},
         {}},
        {"incoming trunk answered by an extension (C and E legs)",
         {{0, "cal", "CO12", "7", "8123"}, {5, "cal", "EXT0101", "7", "8123", "101"}, {3000, "del", "CO12", "7"}},
         {{"CO12", "12", "101", "incoming", "8123", 0}},
         {}},
        {"outgoing: the extension leg has no called number",
         {{0, "cal", "EXT205", "9", "205"},
          {5, "cal", "CO3", "9", "", "89161234567"},
          {3000, "del", "EXT205", "9"},
          {3000, "del", "CO3", "9"}},
         {{"CO3", "3", "205", "89161234567", "", 0}},
         {}},
        {"outgoing answered: the trunk's call again, now with direction 1",
         {{0, "cal", "EXT205", "9", "205"},
          {5, "cal", "CO3", "9", "", "8916"},
          {2000, "cal", "EXT205", "9", "205", "8916"}},
         {{"CO3", "3", "205", "8916", "", 0}},
         {{"CO3", "205", "8916", "", 1, 2000}}},
        {"internal: two extensions",
         {{0, "cal", "EXT201", "5", "201", "202"}, {5, "cal", "EXT202", "5", "201", ""},
          {2000, "del", "EXT202", "5"}, {2000, "del", "EXT201", "5"}},
         {{"EXT202", "EXT202", "202", "202", "", 0}, {"EXT201", "EXT201", "201", "incoming", "201", 0}},
         {}},
        {"two trunk legs of one call",
         {{0, "cal", "CO1", "4", "84951"}, {5, "cal", "CO2", "4", "84952", "777 ext"}},
         {},
         {{"CO2", "777", "incoming", "84951", 0, 5}, {"CO1", "777", "incoming", "84951", 0, 5}}},
        {"group: withdrawn while it rings, published to the extension that keeps it",
         {{0, "cal", "CO5", "8"},
          {1, "cal", "Dq..66", "8", "8495"},
          {2, "cal", "G600", "8", "8495"},
          {3, "cal", "EXT301", "8", "8495", "301"},
          {4, "cal", "EXT302", "8", "8495", "302"},
          {100, "del", "G600", "8"},
          {200, "del", "EXT302", "8"},
          {3000, "del", "CO5", "8"}},
         {{"CO5", "5", "301", "incoming", "8495", 1}},
         {{"EXT301", "301", "incoming", "8495", 0, 4}}},
        {"a changed call id pairs the leg; an unknown one changes nothing",
         {{0, "cal", "C101", "7"},
          {1, "cal", "Dxyz55", "9", "812"},
          {2, "changedat", "Dnone", "9", "7"},
          {3, "changedat", "Dxyz55", "9", "7"},
          {2000, "del", "C101", "7"}},
         {{"C101", "C101", "55", "incoming", "812", 0}},
         {}},
        {"an E key queued once; nor when its number is a queued extension",
         {{0, "cal", "CO12", "7", "8123"},
          {1, "cal", "EXT101", "7", "8123", "101"},
          {2, "cal", "EXT201", "6", "201", "202"},
          {3, "cal", "EXT202", "6", "201", ""},
          {4, "cal", "EXT202", "6", "201", ""},
          {5, "cal", "EXT101", "6", "1", "1"}},
         {},
         {{"CO12", "101", "incoming", "8123", 0, 1},
          {"EXT202", "202", "202", "", 0, 3},
          {"EXT201", "201", "incoming", "201", 0, 3}}},
        {"state and other files change nothing",
         {{0, "sta", "C101", "7"}, {1, "cha", "C101", "7", "8"}},
         {},
         {}},
    };
    for (const auto& c : cases) {
        CtiPairing p;
        EXPECT_EQ(Feed(p, c.steps), c.moved) << c.what;
        EXPECT_EQ(p.Pending(), c.pending) << c.what;
    }
}

TEST(CtiPairingTest, TheEventsKeepTheLegsAndPartyLists) {
    CtiPairing p;
    Feed(p, {{0, "cal", "C101", "7"}, {1, "cal", "Dxyz55", "7", "812"}});
    EXPECT_EQ(p.Legs(), (std::vector<CtiLeg>{{"C101", "7", "812", ""}, {"Dxyz55", "7", "812", ""}}))
        << "the trunk leg takes the calling number";
    EXPECT_EQ(p.IncomingParties(), std::vector<std::string>{"C101"});
    Feed(p, {{2, "cal", "C101", "7", "900", "x"}});
    EXPECT_EQ(p.Legs().front(), (CtiLeg{"C101", "7", "900", "x"})) << "a second cal updates its leg";
    Feed(p, {{3, "del", "C101", "7"}, {3, "del", "Dxyz55", "7"}});
    EXPECT_TRUE(p.Legs().empty());
    EXPECT_TRUE(p.IncomingParties().empty());
}

TEST(CtiPairingTest, DcModeKeepsEveryLegAndPublishesNothing) {
    CtiPairing p;
    const auto moved = Feed(p, {{0, "cal", "DC12", "1"},
                               {1, "cal", "C101", "7"},
                               {2, "cal", "Dxyz55", "7", "812"},
                               {3, "cal", "C101", "7"},
                               {2000, "del", "C101", "0", "", ""},
                               {2000, "del", "Dxyz55", "7", "wrong", ""}});
    EXPECT_TRUE(p.DcMode());
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(p.Pending().empty());
    // The del matched on party and numbers, not on the call id.
    EXPECT_EQ(p.Legs(), (std::vector<CtiLeg>{{"DC12", "1", "", ""}, {"Dxyz55", "7", "812", ""}, {"C101", "7", "", ""}}));
    CtiPairing lower;
    Feed(lower, {{0, "cal", "dc12", "1"}});
    EXPECT_FALSE(lower.DcMode()) << "DC is compared as written";
}

TEST(CtiPairingTest, TablesAreCappedAndOldCallsDropped) {
    CtiLimits limits;
    limits.legs = 3;
    limits.pending = 2;
    CtiPairing p(limits);
    std::vector<std::string> notes;
    Feed(p,
        {{0, "cal", "C1", "1"}, {0, "cal", "C2", "2"}, {0, "cal", "C3", "3"}, {0, "cal", "C4", "4"},
         {0, "cal", "C5", "5"}},
        &notes);
    ASSERT_EQ(p.Legs().size(), 3u);
    EXPECT_EQ(p.Legs().front().party, "C3") << "the oldest leg dropped first";
    EXPECT_FALSE(notes.empty());

    CtiPairing q;
    notes.clear();
    const std::uint32_t start = 4294967000u;  // across the tick wrap
    Feed(q, {{start, "cal", "C101", "7"}, {start, "cal", "Dxyz55", "7", "812"}}, &notes);
    ASSERT_EQ(q.Pending().size(), 1u);
    Feed(q, {{start + 12u * 3600 * 1000, "sta", "x"}}, &notes);
    EXPECT_EQ(q.Pending().size(), 1u) << "12 h exactly is kept";
    EXPECT_TRUE(notes.empty());
    Feed(q, {{start + 12u * 3600 * 1000 + 1, "sta", "x"}}, &notes);
    EXPECT_TRUE(q.Pending().empty());
    EXPECT_EQ(notes.size(), 1u);
}

TEST(CtiPairingTest, TheLineOfAKey) {
    const struct {
        const char* key;
        const char* co;
    } cases[] = {{"CO101", "101"}, {"CO 12 ", "12"}, {"CO", "CO"}, {"C101", "C101"},
                 {"CODCS1234567", "67"}, {"DCS12345", "DCS12345"}, {"DCS1234567", "67"}, {"co101", "co101"}};
    for (const auto& c : cases) EXPECT_EQ(CtiLineOfKey(c.key), c.co) << c.key;
}
