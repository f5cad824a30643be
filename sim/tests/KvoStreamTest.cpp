// The simulated KVO unit's stream: its words, its pace, and the packets of a
// call as the unit sends them.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/KvoStream.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// The stream cut at its separators (the separator bytes never occur inside
// the packets this generator makes).
std::vector<Bytes> Split(const Bytes& s) {
    const Bytes sep(std::begin(sim::KvoStream::kSeparator), std::end(sim::KvoStream::kSeparator));
    std::vector<Bytes> out;
    auto at = s.begin();
    for (;;) {
        const auto next = std::search(at, s.end(), sep.begin(), sep.end());
        if (next == s.end()) break;
        out.emplace_back(at, next);
        at = next + static_cast<std::ptrdiff_t>(sep.size());
    }
    return out;
}

}  // namespace

TEST(KvoStream, WordsAreCheckedAndACallIsItsPackets) {
    sim::KvoStream unit;
    const std::vector<std::vector<std::string>> bad = {
        {"call", "gsm", "3"}, {"call", "alaw", "0"}, {"call", "alaw", "x"}, {"call", "alaw", "3", "ports", "1"},
        {"call", "alaw", "3", "ports", "0", "9"}, {"call", "alaw", "3", "via", "x"}, {"raw", "abc"}, {"raw", "zz"},
        {"hello"}};
    for (const auto& words : bad) {
        std::string error;
        EXPECT_FALSE(unit.Command(words, &error)) << words[0];
        EXPECT_FALSE(error.empty());
    }
    // At the pace of its packets, idle once they have left, at the pace of
    // its calls.
    sim::KvoStream idle;
    EXPECT_GT(idle.BytesPerSecond(), 1000.0) << "the tail of a packet is due";
    Bytes start;
    idle.Produce(45, start);
    EXPECT_LT(idle.BytesPerSecond(), 1.0);
    ASSERT_TRUE(unit.Command({"raw", "0102"}, nullptr));
    ASSERT_TRUE(unit.Command({"call", "g729", "1", "from", "7", "to", "8", "ports", "4000", "4002"}, nullptr));
    EXPECT_DOUBLE_EQ(unit.BytesPerSecond(), 2 * 50 * (20 + 35));

    Bytes s;
    unit.Produce(45 + 2 + 5, s);  // the tail of a packet, then the raw one
    unit.Produce(200000, s);
    const auto packets = Split(s);
    ASSERT_GE(packets.size(), 3 + 100u);
    EXPECT_EQ(packets[1], (Bytes{1, 2}));
    // The INVITE from A, then 50 ticks of A→B and B→A.
    const std::string invite(packets[2].begin() + 10, packets[2].end() - 8);
    EXPECT_TRUE(invite.starts_with("INVITE sip:8@")) << invite;
    EXPECT_NE(invite.find("From: <sip:7@"), std::string::npos);
    EXPECT_NE(invite.find("m=audio 4000 "), std::string::npos);
    for (int i = 0; i < 100; ++i) {
        const Bytes& p = packets[3 + static_cast<std::size_t>(i)];
        ASSERT_EQ(p.size(), 10 + 12 + 20 + 8u);
        const bool back = i % 2;
        EXPECT_EQ(p[2] << 8 | p[3], back ? 4002 : 4000);
        EXPECT_EQ(p[7], 8 + 12 + 20);
        EXPECT_EQ(p[10], 0x80);
        EXPECT_EQ(p[11], 18);
        EXPECT_EQ(p[22], back ? sim::KvoStream::kRightByte : sim::KvoStream::kLeftByte);
    }
    EXPECT_LT(unit.BytesPerSecond(), 1.0) << "idle again once the call has ended";
}
