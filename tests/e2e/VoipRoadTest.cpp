// The road of a VoIP call: a real sipp call (kept as a capture) fed through
// the recording service's seam becomes one finished recording, and the
// archive manager files it with the numbers that SIP gave.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "manager/CallNumbers.h"
#include "manager/MoveFileTh.h"
#include "manager/ServiceTh.h"
#include "manager/TForm1.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/IndexDb.h"
#include "platform/acm/WaveFormat.h"
#include "service/TForm1.h"
#include "tests/e2e/IpFiling.h"
#include "service/tests/HubOnRoot.h"
#include "service/tests/PcapFile.h"
#include "shared/IpCallNote.h"
#include "shared/RecordTail.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;

const std::string kKvo = "VARNET_KVO00021";

class VoipRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkvoiproad-" + std::to_string(::getpid()));
        service_support::MakeServiceRoot(root_);
        for (const char* d : {"archive", "db"}) fs::create_directories(root_ / d);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

}  // namespace

TEST_F(VoipRoad, SippCallIsRecordedAndFiledWithItsSipNumbers) {
    const auto capture = voip_test::ReadUdpCapture(voip_test::FixturePath("sipp-call.pcap"));
    ASSERT_TRUE(capture);
    manager_test::RegisterUnit((root_ / "PKManager").string(), shared::RegisterKind::KVO, 0, kKvo, {"VoIP 1"});

    // The recording service, fed the capture as a KVO unit would feed it.
    std::string left, right;
    std::string recording;
    {
        platform::VirtualClock clock;
        service_support::HubOnRoot onRoot(clock, root_);
        service::TForm1& hub = onRoot.hub;
        service::RtpSource source;
        std::optional<std::uint32_t> first;
        for (const auto& g : *capture) {
            if (const auto protocol = service::SignallingOfPorts(g.srcPort, g.dstPort)) {
                hub.FeedSignalling(*protocol, service::WithAddressTrailer(g.payload, g.srcIp, g.dstIp));
                continue;
            }
            if (g.payload.size() < 12 || g.payload[0] != 0x80 || (g.payload[1] & 0x7F) != 8) continue;
            const auto audio = std::span(g.payload).subspan(12);
            if (!first) first = g.srcIp;
            (g.srcIp == *first ? left : right).append(audio.begin(), audio.end());
            hub.FeedRtp(source, {kKvo, g.srcPort, g.dstPort, g.srcIp, g.dstIp, audio, g.payload[1]});
        }
        hub.StartStopKVOThread();
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(service::kStopKvoPeriodMs + 1);
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(service::kStopKvoPeriodMs);
        ASSERT_TRUE(Eventually([&] {
            for (const auto& e : platform::ListFolder(hub.tempFolder))
                if (e.name.starts_with("0")) recording = e.name;
            return !recording.empty();
        }));
    }
    const auto inTemp = platform::ListFolder((root_ / "PKManager/TempData").string());
    ASSERT_EQ(inTemp.size(), 1u) << "one finished recording";

    // The archive manager: the service's notes become its IP number table,
    // as its note reader fills it, and a mover files the recording.
    std::vector<fs::path> archived;
    e2e_support::FileIpRecording(root_, recording, archived);
    if (HasFatalFailure()) return;
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].filename().string().substr(0, 6), "VoIP 1");
    const auto bytes = *platform::ReadFile(archived[0].string());
    ASSERT_GT(bytes.size(), 46u + 200u);
    const std::size_t seconds = std::min(left.size(), right.size()) / 8000;
    ASSERT_GE(seconds, 5u);
    std::string expected;
    for (std::size_t k = 0; k < seconds * 8000; ++k) expected += {left[k], right[k]};
    EXPECT_EQ(bytes.substr(46, bytes.size() - 46 - 200), expected) << "the audio is the RTP payloads in order";
    const auto tail = shared::ParseRecordTail(std::string_view(bytes).substr(bytes.size() - 200));
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->number), "service");
    EXPECT_EQ(shared::TrimCopy(tail->extensions), "sipp");
    auto db = platform::IndexDb::Open((root_ / "db").string());
    ASSERT_TRUE(db);
    int rows = 0;
    db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) {
        ++rows;
        EXPECT_EQ(r.co, "VoIP 1");
        EXPECT_EQ(r.number, "service");
        EXPECT_EQ(r.ext, "sipp");
    });
    EXPECT_EQ(rows, 1);
}
