// A KM4 unit on Ethernet against the service, inside a private network
// namespace: the service captures one end of a veth pair, the frame
// simulator plays the unit on the other. The unit's address belongs to no
// interface (the simulator answers ARP for it), so the announcements the
// service sends really leave through the veth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/Files.h"
#include "platform/tests/NetNs.h"
#include "platform/tests/Wait.h"
#include "service/GetKM4Thread.h"
#include "service/Km4Ethernet.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/AnnouncementSettings.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/FrameSimKm4.h"
#include "sim/KmStream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing_support::Eventually;
using testing_support::RunAndWait;

const std::string kKm4 = "VARNET_KM400007";
const shared::Ipv4Address kUnitIp{192, 0, 2, 40}, kHubIp{192, 0, 2, 1};

// Each line idle at first, so the capture is running when a call begins.
const std::array<const char*, 4> kScripts = {
    "hangup 300 talk 1005 hangup 100",  // 8040 samples: a rest of 40, dropped
    "hangup 300 ring 2000 quiet 500 callerid bell 84951234567 quiet 1500 talk 6000 hangup 100",
    nullptr,
    "hangup 300 talk 1007 hangup 100",  // 8056 samples: a rest of 56, written
};

void Script(sim::Km4UnitStream& unit) {
    for (std::size_t k = 0; k < kScripts.size(); ++k)
        if (kScripts[k]) {
            ASSERT_TRUE(unit.Command(sim::KmScriptWords("line " + std::to_string(k + 1) + " " + kScripts[k]), nullptr));
        }
}

Bytes Samples(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(1 + i % 250));
    return out;
}

// The audio of the unit's finished recordings, by line.
std::map<std::string, std::string> Recordings(const std::string& managerFolder) {
    std::map<std::string, std::string> out;
    for (const auto& e : platform::ListFolder(managerFolder + "/TempData")) {
        if (e.name[0] != '0' || shared::SerialOfRecordingName(e.name) != kKm4) continue;
        const auto bytes = platform::ReadFile(managerFolder + "/TempData/" + e.name).value_or("");
        out[shared::RecordingFileName::Parse(e.name)->channel] = bytes.size() > 44 ? bytes.substr(44) : "";
    }
    return out;
}

// What the unit's USB stream gives for the same scripts: the framer in
// reads of 165 bytes, 5 ms of a virtual clock each.
std::map<std::string, std::string> OverUsb(const fs::path& root) {
    service_support::MakeServiceRoot(root);
    platform::VirtualClock clock;
    service_support::HubOnRoot onRoot(clock, root);
    std::atomic<std::uint8_t> counter{0};
    service::KmUnitFiles files(onRoot.hub, &counter, kKm4);
    service::KM4 unit(kKm4, files, onRoot.hub.managerFolder, true, counter, nullptr);
    service::Km4Framer framer([&](std::span<const std::uint8_t> block) { unit.ProcessBlock(block); });
    sim::Km4UnitStream stream;
    Script(stream);
    Bytes read;
    for (int tail = 0; tail < 400; tail += stream.Stream().Done()) {
        read.clear();
        stream.Produce(165, read);
        clock.Advance(5);
        framer.Feed(read);
    }
    std::map<std::string, std::string> out;
    Eventually([&] { return (out = Recordings(onRoot.hub.managerFolder)).size() == 3; });
    return out;
}

TEST(LiveKm4, EthernetUnitRecordsAsOverUsbAndGetsAnnouncementsPacedByTheCapture) {
    const char* inherited = std::getenv("PK_LIVE_KM4_ROOT");
    const fs::path root = testing_support::InNetNsChild() && inherited
                              ? fs::path(inherited)
                              : fs::temp_directory_path() / ("pklivekm4-" + std::to_string(::getpid()));
    if (!testing_support::InNetNsChild()) {
        service_support::MakeServiceRoot(root / "eth");
        ::setenv("PK_LIVE_KM4_ROOT", root.c_str(), 1);
        [&] { PHONARK_IN_NETNS(); }();
        ::unsetenv("PK_LIVE_KM4_ROOT");
        fs::remove_all(root);
        return;
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"link", "add", "pketh0", "type", "veth", "peer", "name", "pketh1"},
                                                                 {"link", "set", "pketh0", "up"},
                                                                 {"link", "set", "pketh1", "up"},
                                                                 {"addr", "add", "192.0.2.1/24", "dev", "pketh0"}})
        ASSERT_EQ(RunAndWait("/usr/sbin/ip", args), 0);

    std::string error;
    auto simulator = sim::FrameSim::Open("pketh1", &error);
    ASSERT_TRUE(simulator) << error;
    auto km4 = std::make_shared<sim::SimKm4EthUnit>(kKm4, kUnitIp, kHubIp);
    for (std::size_t k = 0; k < kScripts.size(); ++k)
        if (kScripts[k]) {
            ASSERT_TRUE(km4->Command(sim::KmScriptWords("line " + std::to_string(k + 1) + " " + kScripts[k])));
        }
    km4->HoldArp(true);
    simulator->AddPeer(km4);

    auto onRoot = std::make_unique<service_support::HubOnRoot>(platform::RealClock(), root / "eth");
    service::TForm1& hub = onRoot->hub;
    // Line 2's announcement: 400 samples.
    const auto header = shared::MakeWavHeader(shared::WavHeaderForm::Short44, shared::WavFormat::Pcm8Mono(), 400);
    std::string wav(header.begin(), header.end());
    for (auto b : Samples(400)) wav.push_back(static_cast<char>(b));
    const std::string wavPath = hub.managerFolder + "/" + kKm4 + ".wav";
    ASSERT_TRUE(platform::WriteFileAtomic(wavPath, wav));
    ASSERT_TRUE(platform::WriteFileAtomic(hub.managerFolder + "/" + shared::AnnouncementFileName(kKm4, 2),
                                          shared::EncodeAnnouncement({wavPath, 0})));
    ASSERT_TRUE(hub.RegisterIpDevice(kKm4, Bytes(kUnitIp.begin(), kUnitIp.end())));
    ::setenv("PHONARK_CAPTURE", "if:pketh0", 1);
    hub.StartSniffer();
    const bool selected = Eventually([&] {
        return platform::ReadFile(hub.managerFolder + "/PKService.log").value_or("").find("Selected interface: 1") !=
               std::string::npos;
    });
    ::unsetenv("PHONARK_CAPTURE");
    ASSERT_TRUE(selected);
    std::jthread simulation([&](std::stop_token stop) { simulator->Run(stop); });

    service::SendWavToKM4* sender = nullptr;
    {
        std::lock_guard lock(hub.senderListMutex);
        ASSERT_EQ(hub.km4Senders.size(), 1u);
        sender = hub.km4Senders.front().get();
    }
    // The first packet waits in the kernel for the unit's ARP answer: no
    // frame towards the unit is seen, so no second packet goes, however
    // many blocks the unit sends meanwhile.
    ASSERT_TRUE(Eventually([&] { return sender->PacketsSent() >= 1; }, 15000))
        << "frames " << km4->Counters().framesSent << ", arp " << km4->Counters().arpRequests << "\n"
        << platform::ReadFile(hub.managerFolder + "/PKService.log").value_or("");
    const auto framesAtFirst = km4->Counters().framesSent;
    ASSERT_TRUE(Eventually([&] { return km4->Counters().framesSent >= framesAtFirst + 60; }));
    EXPECT_EQ(sender->PacketsSent(), 1u);
    EXPECT_TRUE(km4->Datagrams().empty());
    EXPECT_GE(km4->Counters().arpRequests, 1u);
    km4->HoldArp(false);

    // Then each packet seen on the wire lets the next go.
    ASSERT_TRUE(Eventually([&] { return km4->Datagrams().size() >= 10; }, 5000)) << km4->Datagrams().size();
    const auto datagrams = km4->Datagrams();
    ASSERT_EQ(datagrams.size(), 10u);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(datagrams[i].sourcePort, 5521);
        EXPECT_EQ(datagrams[i].mask, 0x02);
        EXPECT_EQ(datagrams[i].counter, static_cast<std::uint8_t>(datagrams[0].counter + i));
    }
    EXPECT_EQ(km4->Played(2), Samples(400));
    EXPECT_TRUE(km4->Played(1).empty());
    EXPECT_EQ(km4->Counters().refused, 0u);

    // The recordings over Ethernet are those the USB stream gives.
    std::map<std::string, std::string> eth;
    EXPECT_TRUE(Eventually([&] { return (eth = Recordings(hub.managerFolder)).size() == 3; }, 15000)) << eth.size();
    simulation.request_stop();
    simulation.join();
    onRoot.reset();
    const auto usb = OverUsb(root / "usb");
    ASSERT_EQ(usb.size(), 3u);
    EXPECT_EQ(usb.at("1").size(), 8000u);
    EXPECT_EQ(usb.at("4").size(), 8056u);
    for (const auto& [line, audio] : usb) EXPECT_TRUE(eth[line] == audio) << "line " << line << " differs";
}

}  // namespace
