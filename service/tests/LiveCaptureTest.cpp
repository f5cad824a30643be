// The capture on a live adapter, inside a private network namespace: the
// service captures one end of a veth pair, the frame simulator plays a
// forwarded VoIP call and a K1O unit on the other end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/tests/NetNs.h"
#include "platform/tests/Wait.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/RawUdpFrame.h"
#include "sim/FrameSim.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;
using testing_support::RunAndWait;

const std::string kKvo = "VARNET_KVO00021", kK1o = "VARNET_K1OM0005";
const shared::Ipv4Address kUnitIp{192, 0, 2, 10}, kK1oIp{192, 0, 2, 60};

std::vector<std::uint8_t> ForwardedAlaw(bool aSide) {
    std::vector<std::uint8_t> p = {0x80, 8};
    p.resize(12, 0);
    p.resize(12 + 160, aSide ? 0x11 : 0x22);
    const std::uint8_t a[] = {198, 51, 100, 1}, b[] = {198, 51, 100, 2};
    p.insert(p.end(), aSide ? a : b, (aSide ? a : b) + 4);
    p.insert(p.end(), aSide ? b : a, (aSide ? b : a) + 4);
    auto f = shared::BuildRawUdpFrame({{2, 0, 0, 0, 0, 10}, kUnitIp, 8000}, {{2, 0, 0, 0, 0, 20}, {192, 0, 2, 20}, 8000}, p);
    f[39] = 180;  // the UDP length of the RTP packet, without the trailer
    return f;
}

TEST(LiveCapture, ServiceRecordsForwardedCallsAndConfiguresAK1oUnit) {
    const char* inherited = std::getenv("PK_LIVE_ROOT");
    const fs::path root = testing_support::InNetNsChild() && inherited
                              ? fs::path(inherited)
                              : fs::temp_directory_path() / ("pklivecapture-" + std::to_string(::getpid()));
    const std::string received = (root / "received.pcap").string();
    if (!testing_support::InNetNsChild()) {
        service_support::MakeServiceRoot(root);
        ::setenv("PK_LIVE_ROOT", root.c_str(), 1);
        [&] { PHONARK_IN_NETNS(); }();
        ::unsetenv("PK_LIVE_ROOT");
        if (!IsSkipped() && !HasFailure()) {
            // An outside tool, out of the namespace, finds every IPv4 header
            // checksum the service sent right.
            const std::string out = (root / "tcpdump.txt").string();
            const int rc = RunAndWait("/bin/sh", {"-c", "tcpdump -nn -vv -r '" + received + "' > '" + out + "' 2>&1"});
            const std::string text = platform::ReadFile(out).value_or("");
            EXPECT_EQ(rc, 0) << text;
            EXPECT_NE(text.find("5520 > "), std::string::npos) << text;
            EXPECT_EQ(text.find("bad cksum"), std::string::npos) << text;
        }
        fs::remove_all(root);
        return;
    }
    ASSERT_EQ(RunAndWait("/usr/sbin/ip", {"link", "add", "pketh0", "type", "veth", "peer", "name", "pketh1"}), 0);
    ASSERT_EQ(RunAndWait("/usr/sbin/ip", {"link", "set", "pketh0", "up"}), 0);
    ASSERT_EQ(RunAndWait("/usr/sbin/ip", {"link", "set", "pketh1", "up"}), 0);

    std::string error;
    auto simulator = sim::FrameSim::Open("pketh1", &error);
    ASSERT_TRUE(simulator) << error;
    simulator->AddK1oUnit(5, kK1oIp);
    simulator->KeepReceived(received);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int k = 0; k < 2 * 50 * 3; ++k) frames.push_back(ForwardedAlaw(k % 2 == 0));
    simulator->Play(std::move(frames), std::chrono::milliseconds(10));

    {
        auto onRoot = std::make_unique<service_support::HubOnRoot>(platform::RealClock(), root);
        service::TForm1& hub = onRoot->hub;
        hub.RegisterMacDevice(kKvo);
        {
            std::lock_guard lock(hub.ethListMutex);
            hub.ethTable.back().ipv4 = kUnitIp;
            hub.kvomUnits.push_back({kK1o});
            hub.kvomUnits.back().queryPending = false;
        }
        std::vector<std::uint8_t> settings(52);
        for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<std::uint8_t>(i + 1);
        hub.kvomUnits.back().requests->Offer(service::ConfigRequests::Kind::Write, settings);

        ::setenv("PHONARK_CAPTURE", "if:pketh0", 1);
        hub.StartSniffer();
        const bool selected = Eventually([&] {
            return platform::ReadFile(hub.managerFolder + "/PKService.log").value_or("").find("Selected interface: 1") !=
                   std::string::npos;
        });
        ::unsetenv("PHONARK_CAPTURE");
        ASSERT_TRUE(selected);
        std::jthread simulation([&](std::stop_token stop) { simulator->Run(stop, std::chrono::milliseconds(300)); });

        // The write: the marker and the file of the commanded settings, then
        // the query and the unit's answer.
        ASSERT_TRUE(Eventually([&] { return platform::FileExists(hub.managerFolder + "/writedone"); }));
        ASSERT_TRUE(Eventually([&] { return platform::FileExists(hub.managerFolder + "/readdone"); }));
        const auto units = simulator->K1oUnits();
        EXPECT_EQ(units[0].writes, 1);
        EXPECT_GE(units[0].queries, 1);
        const auto file = platform::ReadFile(shared::DeviceSettingsPath(hub.managerFolder, kK1o));
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, std::string(units[0].file.begin(), units[0].file.end())) << "the answer replaced the file";
        EXPECT_EQ(file->substr(0, 4), std::string("\x07\x08\x09\x0A")) << "the unit keeps the settings from byte 6 on";

        // The forwarded call is recorded.
        ASSERT_TRUE(Eventually([&] {
            for (const auto& e : platform::ListFolder(hub.tempFolder))
                if (e.name.ends_with(" - 1.wav") && e.size >= 46 + 2 * 16000) return true;
            return false;
        }, 10000));
        simulation.request_stop();
        simulation.join();

        // A quiet network holds no stop.
        const auto t0 = std::chrono::steady_clock::now();
        onRoot.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }

}

}  // namespace
