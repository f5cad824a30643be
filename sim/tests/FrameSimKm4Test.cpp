// The frame simulator's KM4 unit on its own: its frames by the clock, its
// ARP answers (also held and released) and the announcements it keeps.
#include <gtest/gtest.h>

#include "shared/RawUdpFrame.h"
#include "sim/FrameSimKm4.h"
#include "sim/KmStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

const shared::Ipv4Address kUnit{192, 0, 2, 40}, kHub{192, 0, 2, 1};
const shared::MacAddress kHubMac{2, 0, 0, 0, 0, 1};

Bytes ArpRequest() { return shared::BuildArpFrame(kHubMac, kHub, kUnit, false); }

TEST(FrameSimKm4, SendsItsLinesEveryFiveMillisecondsByTheClock) {
    sim::SimKm4EthUnit unit("VARNET_KM400007", kUnit, kHub);
    ASSERT_TRUE(unit.Command(sim::KmScriptWords("line 3 talk 10")));
    sim::FramePeer::Frames out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(unit.Due(t0, out), t0 + milliseconds(5));
    EXPECT_EQ(unit.Due(t0 + milliseconds(12), out), t0 + milliseconds(15)) << "a late turn catches up";
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& f = out[i];
        ASSERT_EQ(f.size(), 204u);
        EXPECT_TRUE(std::equal(unit.Mac().begin(), unit.Mac().end(), f.begin() + 6));
        EXPECT_TRUE(std::equal(kUnit.begin(), kUnit.end(), f.begin() + 26));
        EXPECT_TRUE(std::equal(kHub.begin(), kHub.end(), f.begin() + 30));
        // Line 3 is active for 10 ms (two blocks), the others idle.
        for (std::size_t g = 0; g < 40; ++g) {
            EXPECT_EQ(f[44 + 4 * g], 0);
            EXPECT_EQ(f[44 + 4 * g + 2] != 0, i < 2) << "block " << i;
        }
    }
    EXPECT_EQ(unit.Counters().framesSent, 3u);
}

TEST(FrameSimKm4, AnswersArpForItsAddressAndHoldsTheAnswerWhenTold) {
    sim::SimKm4EthUnit unit("VARNET_KM400007", kUnit, kHub);
    sim::FramePeer::Frames out;
    unit.Seen(shared::BuildArpFrame(kHubMac, kHub, {192, 0, 2, 41}, false), out);
    EXPECT_TRUE(out.empty()) << "another address";
    unit.Seen(ArpRequest(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][21], 2) << "a reply";
    EXPECT_TRUE(std::equal(kHubMac.begin(), kHubMac.end(), out[0].begin()));
    EXPECT_TRUE(std::equal(unit.Mac().begin(), unit.Mac().end(), out[0].begin() + 22));

    out.clear();
    unit.HoldArp(true);
    unit.Seen(ArpRequest(), out);
    EXPECT_TRUE(out.empty());
    unit.HoldArp(false);
    unit.Due(std::chrono::steady_clock::now(), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0][21], 2) << "the held request answered at the release";
    EXPECT_EQ(unit.Counters().arpRequests, 2u);
    EXPECT_EQ(unit.Counters().arpAnswers, 2u);
}

TEST(FrameSimKm4, KeepsTheAnnouncementDatagramsSentToItsPort) {
    sim::SimKm4EthUnit unit("VARNET_KM400007", kUnit, kHub);
    Bytes body(162, 0);
    body[0] = 77;
    body[1] = 0x06;
    for (std::size_t p = 0; p < 40; ++p) {
        body[2 + 4 * p + 1] = static_cast<std::uint8_t>(p + 1);
        body[2 + 4 * p + 2] = 0xA0;
    }
    const shared::RawUdpAddress from{kHubMac, kHub, 5521};
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"an announcement", shared::BuildRawUdpFrame(from, {unit.Mac(), kUnit, 5522}, body)},
        {"a short one (refused)", shared::BuildRawUdpFrame(from, {unit.Mac(), kUnit, 5522}, Bytes(body.begin(), body.end() - 1))},
        {"another port (not seen)", shared::BuildRawUdpFrame(from, {unit.Mac(), kUnit, 5523}, body)},
        {"another address (not seen)", shared::BuildRawUdpFrame(from, {unit.Mac(), {192, 0, 2, 41}, 5522}, body)},
    };
    sim::FramePeer::Frames out;
    for (const auto& c : cases) unit.Seen(c.frame, out);
    EXPECT_TRUE(out.empty());
    const auto datagrams = unit.Datagrams();
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].counter, 77);
    EXPECT_EQ(datagrams[0].mask, 0x06);
    EXPECT_EQ(datagrams[0].sourcePort, 5521);
    Bytes line2;
    for (std::size_t p = 0; p < 40; ++p) line2.push_back(static_cast<std::uint8_t>(p + 1));
    EXPECT_EQ(unit.Played(2), line2);
    EXPECT_EQ(unit.Played(3), Bytes(40, 0xA0));
    EXPECT_TRUE(unit.Played(1).empty());
    EXPECT_EQ(unit.Counters().refused, 1u);
}

}  // namespace
