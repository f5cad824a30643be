#include <gtest/gtest.h>

#include <algorithm>

#include "sim/E1Stream.h"

using sim::E1Part;
using sim::E1Stream;
using sim::E1UnitStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Take(E1Stream& s, std::initializer_list<std::size_t> sizes) {
    Bytes out;
    for (std::size_t n : sizes) {
        Bytes part(n);
        s.Fill(part);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(E1Stream, FramesCarryEachChannelsScriptWhateverTheReadSizes) {
    E1Stream s;
    s.KeepSent(true);
    s.SetPattern(0x54, 0xD5);
    s.Script(30, {E1Part{2, {}, {}}, E1Part{3, {0x10, 0xFF}, {0x20}}});
    const Bytes bytes = Take(s, {1, 63, 100, 0, 28, 128});  // five frames
    ASSERT_EQ(bytes.size(), 5 * 64u);
    for (std::size_t f = 0; f < 5; ++f) {
        const auto* b = bytes.data() + 64 * f;
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[62], 0xFF);
        EXPECT_EQ(b[63], 0xFF);
        EXPECT_EQ(std::count(b, b + 62, 0xFF), 0) << "a sample is never 0xFF";
        EXPECT_EQ(b[2], 0x54) << "channel 1 is idle";
        EXPECT_EQ(b[3], 0xD5);
    }
    const Bytes expected30 = {0x54, 0xD5, 0x54, 0xD5, 0x10, 0x20, 0xFE, 0x20, 0x10, 0x20};
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.begin() + 62), (Bytes{0x54, 0xD5}));
    EXPECT_EQ(s.Sent(30), expected30);
    EXPECT_EQ(bytes[64 * 4 + 60], 0x10);
    EXPECT_TRUE(s.Done());
}

TEST(E1Stream, SignalSlipsAndGlitches) {
    E1UnitStream unit;
    std::string error;
    ASSERT_TRUE(unit.Command({"signal", "off"}, &error)) << error;
    Bytes out;
    unit.Produce(128, out);
    EXPECT_EQ(out, Bytes(128, 0));
    ASSERT_TRUE(unit.Command({"signal", "on"}, &error));
    ASSERT_TRUE(unit.Command({"slip", "5"}, &error));
    out.clear();
    unit.Produce(64, out);
    // The frames now begin 5 bytes late: the end mark stands at 57, 58.
    EXPECT_EQ(out[57], 0xFF);
    EXPECT_EQ(out[58], 0xFF);
    EXPECT_EQ(out[59], 0x00);
    // A glitch: the next frame's first empty byte is 0xFF.
    ASSERT_TRUE(unit.Command({"glitch"}, &error));
    out.clear();
    unit.Produce(128, out);
    EXPECT_EQ(std::vector<int>(out.begin() + 57, out.begin() + 61), (std::vector<int>{0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(out[121], 0xFF);
    EXPECT_EQ(out[123], 0x00) << "one frame only";
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"call", "31", "100"}, {"call", "0", "100"}, {"pattern", "256", "1"}, {"signal"}, {"slip", "-1"}, {"ring"}})
        EXPECT_FALSE(unit.Command(bad, &error)) << bad[0];
}

TEST(E1Stream, CallTonesNeverEqualThePattern) {
    for (std::uint8_t avoid : {0x00, 0xD5, 0x54, 0xFE, 0x2A}) {
        const auto tone = sim::E1Tone(1000, avoid);
        EXPECT_EQ(std::count(tone.begin(), tone.end(), avoid), 0) << int{avoid};
        EXPECT_EQ(std::count(tone.begin(), tone.end(), 0xFF), 0);
    }
    E1UnitStream unit;
    std::string error;
    ASSERT_TRUE(unit.Command({"pattern", "0", "213"}, &error)) << error;
    ASSERT_TRUE(unit.Command({"call", "7", "10", "600", "1200"}, &error)) << error;
    unit.Stream().KeepSent(true);
    Bytes out;
    unit.Produce(64 * 100, out);
    const auto& sent = unit.Stream().Sent(7);
    ASSERT_EQ(sent.size(), 200u);
    for (std::size_t i = 0; i < 80; ++i) EXPECT_FALSE(sent[2 * i] == 0x00 && sent[2 * i + 1] == 0xD5) << i;
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{0x00, 0xD5})) << "idle after the call";
}

}  // namespace
