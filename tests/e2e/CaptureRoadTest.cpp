// The road of VoIP calls that an Ethernet unit forwards: a capture file of
// unit-forwarded frames (a real sipp call rewritten with the unit's source
// address and the call's address trailer, and a scripted 8000/8000 call)
// read by the service's capture becomes recordings, and the archive manager
// files the sipp call with the numbers that SIP gave.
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
#include "platform/PacketSource.h"
#include "platform/acm/WaveFormat.h"
#include "service/TForm1.h"
#include "tests/e2e/IpFiling.h"
#include "service/tests/HubOnRoot.h"
#include "service/tests/PcapFile.h"
#include "shared/IpCallNote.h"
#include "shared/RecordTail.h"
#include "sim/UnitFrames.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;

const std::string kKvo = "VARNET_KVO00021";
const shared::Ipv4Address kUnitIp{192, 0, 2, 10};

shared::Ipv4Address Quad(std::uint32_t ip) {
    return {std::uint8_t(ip >> 24), std::uint8_t(ip >> 16), std::uint8_t(ip >> 8), std::uint8_t(ip)};
}

// A frame the unit sends: `payload`, then (when `trailer`) the call's two
// addresses.
std::vector<std::uint8_t> Forwarded(std::uint16_t sport, std::uint16_t dport, std::span<const std::uint8_t> payload,
                                    std::uint32_t ipA, std::uint32_t ipB, bool trailer = true) {
    return sim::ForwardedFrame(kUnitIp, sport, dport, payload, Quad(ipA), Quad(ipB), trailer);
}

class CaptureRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkcaptureroad-" + std::to_string(::getpid()));
        service_support::MakeServiceRoot(root_);
        for (const char* d : {"archive", "db"}) fs::create_directories(root_ / d);
    }
    void TearDown() override {
        ::unsetenv("PHONARK_CAPTURE");
        fs::remove_all(root_);
    }
    fs::path root_;
};

}  // namespace

TEST_F(CaptureRoad, ForwardedCallsFromACaptureFileAreRecordedAndFiled) {
    const auto capture = voip_test::ReadUdpCapture(voip_test::FixturePath("sipp-call.pcap"));
    ASSERT_TRUE(capture);
    manager_test::RegisterUnit((root_ / "PKManager").string(), shared::RegisterKind::KVO, 0, kKvo, {"VoIP 1"});

    // The capture file: the sipp call, a scripted 8000/8000 call beside it,
    // and RTP without the trailer, which is no forwarded call.
    const std::string file = (root_ / "forwarded.pcap").string();
    std::string left, right;
    {
        auto writer = platform::PcapWriter::Create(file);
        ASSERT_TRUE(writer);
        std::int64_t t = 1709625600000000;
        auto put = [&](const std::vector<std::uint8_t>& f) { writer->Write(f, t += 1000); };
        std::optional<std::uint32_t> first;
        std::size_t scripted = 0;
        for (const auto& g : *capture) {
            // A packet with the marker bit is no RTP frame for the capture.
            const bool rtp = g.payload.size() >= 12 && g.payload[0] == 0x80 && g.payload[1] == 8;
            if (rtp) {
                if (!first) first = g.srcIp;
                (g.srcIp == *first ? left : right).append(g.payload.begin() + 12, g.payload.end());
            }
            put(Forwarded(g.srcPort, g.dstPort, g.payload, g.srcIp, g.dstIp));
            if (rtp && scripted < 3 * 50 * 2) {
                const std::uint32_t a = 0xC6336401, b = 0xC6336402;  // 198.51.100.1 and .2
                const bool aSide = scripted % 2 == 0;
                put(Forwarded(8000, 8000, sim::AlawRtp(aSide ? 0x11 : 0x22), aSide ? a : b, aSide ? b : a));
                put(Forwarded(9000, 9002, sim::AlawRtp(0x33), a, b, false));
                ++scripted;
            }
        }
        ASSERT_EQ(scripted, 300u) << "the sipp call carries enough RTP for three scripted seconds";
        writer->Flush();
    }
    const std::size_t seconds = std::min(left.size(), right.size()) / 8000;
    ASSERT_GE(seconds, 5u);

    std::map<std::string, std::string> finished;  // by the end of the name
    {
        platform::VirtualClock clock;
        service_support::HubOnRoot onRoot(clock, root_);
        service::TForm1& hub = onRoot.hub;
        hub.RegisterMacDevice(kKvo);
        {
            std::lock_guard lock(hub.ethListMutex);
            hub.ethTable.back().ipv4 = kUnitIp;
        }
        ::setenv("PHONARK_CAPTURE", ("file:" + file).c_str(), 1);
        hub.StartSniffer();
        // Each call's last whole second is in its file.
        ASSERT_TRUE(Eventually([&] {
            std::size_t full = 0;
            for (const auto& e : platform::ListFolder(hub.tempFolder))
                if (e.name.ends_with(" - 1.wav") && e.size >= 46 + seconds * 16000) ++full;
                else if (e.name.ends_with(" - 2.wav") && e.size >= 46 + 3 * 16000) ++full;
            return full == 2;
        })) << [&] {
            std::string names;
            for (const auto& e : platform::ListFolder(hub.tempFolder)) names += e.name + " " + std::to_string(e.size) + "; ";
            return names + " want " + std::to_string(seconds) + " s";
        }();
        hub.StartStopKVOThread();
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(service::kStopKvoPeriodMs + 1);
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(service::kStopKvoPeriodMs);
        ASSERT_TRUE(Eventually([&] {
            finished.clear();
            for (const auto& e : platform::ListFolder(hub.tempFolder))
                if (e.name.starts_with("0")) finished[e.name.substr(e.name.size() - 8)] = e.name;
            return finished.size() == 2;
        }));
        const auto log = platform::ReadFile(hub.managerFolder + "/PKService.log").value_or("");
        EXPECT_NE(log.find("Interfaces: 1"), std::string::npos);
        EXPECT_NE(log.find("Selected interface: 1"), std::string::npos);
    }
    ASSERT_EQ(platform::ListFolder((root_ / "PKManager/TempData").string()).size(), 2u)
        << "the RTP without the trailer records nothing";

    // The scripted call: each direction in its channel.
    const auto scripted = *platform::ReadFile((root_ / "PKManager/TempData" / finished[" - 2.wav"]).string());
    ASSERT_EQ(scripted.size(), 46u + 3 * 16000);
    for (std::size_t k = 46; k < scripted.size(); k += 2) ASSERT_EQ(scripted.substr(k, 2), "\x11\x22") << k;

    // The archive manager files the sipp call with its SIP numbers.
    std::vector<fs::path> archived;
    e2e_support::FileIpRecording(root_, finished[" - 1.wav"], archived);
    if (HasFatalFailure()) return;
    ASSERT_EQ(archived.size(), 1u);
    const auto bytes = *platform::ReadFile(archived[0].string());
    ASSERT_GT(bytes.size(), 46u + 200u);
    std::string expected;
    for (std::size_t k = 0; k < seconds * 8000; ++k) expected += {left[k], right[k]};
    EXPECT_EQ(bytes.substr(46, bytes.size() - 46 - 200), expected) << "the audio is the sipp call's RTP payloads";
    const auto tail = shared::ParseRecordTail(std::string_view(bytes).substr(bytes.size() - 200));
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->number), "service");
    EXPECT_EQ(shared::TrimCopy(tail->extensions), "sipp");
}
