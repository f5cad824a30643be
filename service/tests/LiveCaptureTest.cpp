// The capture on live adapters, inside a private network namespace: the
// service captures one end of a veth pair while the frame simulator plays
// Ethernet units on the other end (unit audio, forwarded VoIP, a K1O unit
// configured by a command file), and the adapter probe among several
// adapters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/tests/NetNs.h"
#include "platform/tests/Wait.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RawUdpFrame.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "sim/E1Stream.h"
#include "sim/FrameSim.h"
#include "sim/KtStream.h"
#include "sim/UnitFrames.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Eventually;
using testing_support::RunAndWait;
using Frames = std::vector<std::vector<std::uint8_t>>;

const std::string kKvo = "VARNET_KVO00021", kK1o = "VARNET_K1OM0005";
const std::string kKts = "VARNET_KT1S0001", kKss = "VARNET_KS1S0002";
const shared::Ipv4Address kVoipUnitIp{192, 0, 2, 10}, kKtsIp{192, 0, 2, 11}, kKssIp{192, 0, 2, 12},
    kK1oIp{192, 0, 2, 60};
const shared::Ipv4Address kCallA{198, 51, 100, 1}, kCallB{198, 51, 100, 2};

bool Ip(const std::vector<std::string>& args) { return RunAndWait("/usr/sbin/ip", args) == 0; }

bool Veth(const std::string& a, const std::string& b, bool up = true) {
    if (!Ip({"link", "add", a, "type", "veth", "peer", "name", b})) return false;
    return !up || (Ip({"link", "set", a, "up"}) && Ip({"link", "set", b, "up"}));
}

// The lists merged evenly, each in its own order.
Frames Interleave(std::vector<Frames> lists) {
    std::vector<std::pair<double, std::vector<std::uint8_t>*>> keyed;
    for (auto& list : lists)
        for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back((i + 0.5) / list.size(), &list[i]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Frames out;
    for (auto& [key, frame] : keyed) out.push_back(std::move(*frame));
    return out;
}

// 1700 blocks of a KTS unit's stream with a 3 s call on channel 21.
Frames KtsCallFrames(const shared::Ipv4Address& ip) {
    sim::KtUnitStream stream;
    stream.Command({"call", "21", "3000"}, nullptr);
    Frames out;
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 1700; ++i) {
        block.clear();
        stream.Produce(640, block);
        out.push_back(sim::UnitDataFrame(ip, block));
    }
    return out;
}

std::string FileText(const fs::path& path) { return platform::ReadFile(path.string()).value_or(""); }

class LiveCapture : public ::testing::Test {
  protected:
    // True inside the test's own network namespace, where the test goes on;
    // false in the parent once the run there has been judged (or skipped).
    // The install root is made by the parent and used by both.
    bool InNamespace() {
        if (testing_support::InNetNsChild()) {
            root_ = std::getenv("PK_LIVE_ROOT");
            return true;
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("pklive-" + std::to_string(::getpid()) + "-" + info->name());
        service_support::MakeServiceRoot(root_);
        ::setenv("PK_LIVE_ROOT", root_.c_str(), 1);
        [&] { PHONARK_IN_NETNS(); }();
        ::unsetenv("PK_LIVE_ROOT");
        return false;
    }
    void TearDown() override {
        for (pid_t p : {service_, simulator_})
            if (p > 0) platform::EndProcess(p, 5000);
        if (!testing_support::InNetNsChild() && !root_.empty()) fs::remove_all(root_);
    }
    std::string Manager() const { return (root_ / "PKManager").string(); }
    std::string Log() const { return shared::Cp1251ToUtf8(FileText(root_ / "PKManager/PKService.log")); }
    void PutSerial(shared::RegisterKind kind, int index, const std::string& serial) {
        const auto f = shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15);
        const shared::RegisterFile file(Manager(), kind);
        ASSERT_TRUE(file.CreateIfMissing());
        ASSERT_TRUE(file.Write(index, std::span(&f, 1), shared::Retry::Once()));
    }
    // The real PKService on the root, capturing as `capture` says (unset:
    // the probe); its journal goes to journal.txt.
    void StartService(const char* capture) {
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService", fs::copy_options::overwrite_existing);
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        ::setenv("PHONARK_USB", ("sim:" + (root_ / "no-units").string()).c_str(), 1);
        if (capture) ::setenv("PHONARK_CAPTURE", capture, 1);
        else ::unsetenv("PHONARK_CAPTURE");
        service_ = platform::Spawn("/bin/sh", {"-c", "exec '" + (root_ / "PKService/PKService").string() + "' 2>'" +
                                                         (root_ / "journal.txt").string() + "'"});
        ::unsetenv("PHONARK_ROOT");
        ::unsetenv("PHONARK_USB");
        ::unsetenv("PHONARK_CAPTURE");
        ASSERT_GT(service_, 0);
    }

    fs::path root_;
    pid_t service_ = -1, simulator_ = -1;
};

}  // namespace

TEST_F(LiveCapture, UnitFramesAndForwardedCallsAreRecorded) {
    if (!InNamespace()) return;
    ASSERT_TRUE(Veth("pketh0", "pketh1"));
    std::string error;
    auto simulator = sim::FrameSim::Open("pketh1", &error);
    ASSERT_TRUE(simulator) << error;

    // A KTS unit's call, a KSS unit's call on line 7 and a forwarded A-law
    // call, side by side.
    Frames kss;
    {
        sim::E1Stream stream;
        stream.SetPattern(0x00, 0xD5);
        stream.Script(7, {sim::E1Part{500, {0x41, 0x42}, {0x43}}});
        std::vector<std::uint8_t> payload(1000);
        for (std::size_t sent = 0; sent < 3000 * 64; sent += payload.size()) {
            stream.Fill(payload);
            kss.push_back(sim::UnitDataFrame(kKssIp, payload));
        }
    }
    Frames voip;
    for (int k = 0; k < 2 * 50 * 3; ++k) {
        const bool aSide = k % 2 == 0;
        voip.push_back(sim::ForwardedFrame(kVoipUnitIp, 8000, 8000, sim::AlawRtp(aSide ? 0x11 : 0x22),
                                           aSide ? kCallA : kCallB, aSide ? kCallB : kCallA));
    }
    simulator->Play(Interleave({KtsCallFrames(kKtsIp), std::move(kss), std::move(voip)}),
                    std::chrono::microseconds(400));

    auto onRoot = std::make_unique<service_support::HubOnRoot>(platform::RealClock(), root_);
    service::TForm1& hub = onRoot->hub;
    {
        using shared::KSRecord;
        const shared::FieldWrite f[] = {shared::FieldWrite::Text(shared::RegisterCommon::kSerial, kKss, 15),
                                        shared::FieldWrite::Byte(KSRecord::kIdlePattern1, 0x00),
                                        shared::FieldWrite::Byte(KSRecord::kIdlePattern2, 0xD5),
                                        shared::FieldWrite::Text(KSRecord::LineName(6), shared::Utf8ToCp1251("Л7"), 16)};
        ASSERT_TRUE(shared::RegisterFile(hub.managerFolder, shared::RegisterKind::KS).Write(0, f, shared::Retry::Once()));
    }
    hub.RegisterMacDevice(kKvo);
    ASSERT_TRUE(hub.RegisterIpDevice(kKts, kKtsIp));
    ASSERT_TRUE(hub.RegisterIpDevice(kKss, kKssIp));

    ::setenv("PHONARK_CAPTURE", "if:pketh0", 1);
    hub.StartSniffer();
    const bool selected = Eventually([&] { return Log().find("Selected interface: 1") != std::string::npos; });
    ::unsetenv("PHONARK_CAPTURE");
    ASSERT_TRUE(selected);
    // The capture is open once the forwarding unit's own frame (its MAC at
    // the start of the payload) has told the hub the unit's address.
    {
        auto link = platform::OpenLiveCapture("pketh1", {}, &error);
        ASSERT_TRUE(link) << error;
        const auto mac = shared::MacUnitEntry(kKvo)->mac;
        std::vector<std::uint8_t> own(mac.begin(), mac.end());
        own.resize(20, 0);
        const auto frame = sim::ForwardedFrame(kVoipUnitIp, 5000, 5000, own, {}, {}, false);
        ASSERT_TRUE(Eventually([&] {
            link->Send(frame);
            std::lock_guard lock(hub.ethListMutex);
            return hub.ethTable.front().ipv4 == kVoipUnitIp;
        }, 10000, 50));
    }
    std::jthread simulation([&](std::stop_token stop) { simulator->Run(stop); });

    auto recordings = [&](const std::string& serial, bool finishedOnly) {
        std::vector<std::string> names;
        for (const auto& e : platform::ListFolder(hub.tempFolder))
            if ((!finishedOnly || e.name[0] == '0') && shared::SerialOfRecordingName(e.name) == serial)
                names.push_back(e.name);
        return names;
    };
    auto finished = [&](const std::string& serial) { return recordings(serial, true); };
    // The KTS call holds exactly what the unit sent.
    ASSERT_TRUE(Eventually([&] { return finished(kKts).size() == 1; }, 20000)) << Log();
    const std::string kts = FileText(fs::path(hub.tempFolder) / finished(kKts)[0]);
    ASSERT_GT(kts.size(), 46u);
    const std::string expected = units_test::KtCallAudio(3000);
    EXPECT_TRUE(kts.substr(46) == expected) << "the KTS recording differs from what the unit sent: " << kts.size() - 46
                                            << " bytes, " << expected.size() << " sent; first difference at "
                                            << std::mismatch(expected.begin(), expected.end(), kts.begin() + 46, kts.end()).first - expected.begin();
    // The KSS call is recorded on its line.
    ASSERT_TRUE(Eventually([&] { return recordings(kKss, false).size() == 1; })) << Log();
    EXPECT_EQ(shared::RecordingFileName::Parse(recordings(kKss, false)[0])->channel, "7");
    // The forwarded call is recorded.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& e : platform::ListFolder(hub.tempFolder))
            if (e.name.ends_with(" - 1.wav") && e.size >= 46 + 2 * 16000) return true;
        return false;
    }));
    ASSERT_TRUE(Eventually([&] { return simulator->PlayDone(); }));
    simulation.request_stop();
    simulation.join();

    // A quiet network holds no stop.
    const auto t0 = std::chrono::steady_clock::now();
    onRoot.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(LiveCapture, CommandFileConfiguresAK1oUnit) {
    const bool inside = InNamespace();
    const std::string received = (root_ / "received.pcap").string();
    if (!inside) {
        if (!IsSkipped() && !HasFailure()) {
            // An outside tool, out of the namespace, finds every IPv4 header
            // checksum the service sent right.
            const std::string out = (root_ / "tcpdump.txt").string();
            const int rc = RunAndWait("/bin/sh", {"-c", "tcpdump -nn -vv -r '" + received + "' > '" + out + "' 2>&1"});
            const std::string text = FileText(out);
            EXPECT_EQ(rc, 0) << text;
            EXPECT_NE(text.find("5520 > "), std::string::npos) << text;
            EXPECT_EQ(text.find("bad cksum"), std::string::npos) << text;
        }
        return;
    }
    ASSERT_TRUE(Veth("pketh0", "pketh1"));
    std::string error;
    auto simulator = sim::FrameSim::Open("pketh1", &error);
    ASSERT_TRUE(simulator) << error;
    simulator->AddK1oUnit(5, kK1oIp);
    simulator->KeepReceived(received);
    std::jthread simulation([&](std::stop_token stop) { simulator->Run(stop, std::chrono::milliseconds(300)); });

    // The unit is registered; at start the service reads it back.
    PutSerial(shared::RegisterKind::KVO, 0, kK1o);
    StartService("if:pketh0");
    const std::string settingsFile = shared::DeviceSettingsPath(Manager(), kK1o);
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(Manager() + "/readdone"); })) << Log();
    const auto before = simulator->K1oUnits()[0];
    EXPECT_EQ(FileText(settingsFile), std::string(before.file.begin(), before.file.end()));
    EXPECT_EQ(before.writes, 0);
    platform::RemoveFile(Manager() + "/readdone");

    // The command file the console leaves for a settings write.
    std::vector<std::uint8_t> settings(52);
    for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<std::uint8_t>(i + 1);
    const std::string command = (root_ / "PKService" / ("stoprec" + kK1o)).string();
    ASSERT_TRUE(platform::WriteFileAtomic(command, std::string(settings.begin(), settings.end())));

    // The marker and the file of the commanded settings, then the answer to
    // the query that follows replaces the file.
    const auto written = shared::K1oFileOfSettings(std::span<const std::uint8_t, 52>(settings.data(), 52));
    ASSERT_EQ(written.size(), 52u);
    ASSERT_TRUE(Eventually([&] {
        return platform::FileExists(Manager() + "/writedone") && FileText(settingsFile) == std::string(written.begin(), written.end());
    })) << Log();
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(Manager() + "/readdone"); })) << Log();
    const auto after = simulator->K1oUnits()[0];
    EXPECT_EQ(after.writes, 1);
    EXPECT_EQ(FileText(settingsFile), std::string(after.file.begin(), after.file.end())) << "the answer replaced the file";
    EXPECT_EQ(FileText(settingsFile).substr(0, 4), std::string("\x07\x08\x09\x0A")) << "the unit keeps the settings from byte 6 on";
    EXPECT_FALSE(platform::FileExists(command));
    simulation.request_stop();
    simulation.join();

    // What the unit received: the settings, and the query about half a
    // second after them.
    auto file = platform::OpenCaptureFile(received, {}, &error);
    ASSERT_TRUE(file) << error;
    std::int64_t settingsAt = -1, queryAt = -1;
    platform::CapturedFrame f;
    while (file->Next(f, std::chrono::milliseconds(0), {}) == platform::NextResult::kFrame) {
        if (f.bytes.size() < 53 || f.bytes[12] != 0x08 || f.bytes[13] != 0x00) continue;
        const std::string tag(f.bytes.begin() + 50, f.bytes.begin() + 53);
        if (tag == "PRO") settingsAt = f.timestampUs;
        if (tag == "QUE" && settingsAt >= 0 && queryAt < 0) queryAt = f.timestampUs;
    }
    ASSERT_GE(settingsAt, 0);
    ASSERT_GE(queryAt, 0);
    EXPECT_GE(queryAt - settingsAt, 450000);
    EXPECT_LE(queryAt - settingsAt, 1500000);
}

TEST_F(LiveCapture, ProbeTakesTheAdapterWhereAKnownUnitSends) {
    if (!InNamespace()) return;
    // Three veth pairs: the first idle, the second where the unit sends, the
    // third down; a tunnel (no Ethernet) and the loopback, both up.
    ASSERT_TRUE(Veth("pka0", "pkb0") && Veth("pka1", "pkb1") && Veth("pka2", "pkb2", false));
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
    const bool tunnel = Ip({"tuntap", "add", "pktun0", "mode", "tun"}) && Ip({"link", "set", "pktun0", "up"});

    // The unit: a KTS unit in Ethernet mode at a known address.
    PutSerial(shared::RegisterKind::KT, 0, kKts);
    std::string block(26, '\0');
    std::copy(kKtsIp.begin(), kKtsIp.end(), block.begin());
    block[20] = 2;
    ASSERT_TRUE(platform::WriteFileAtomic(shared::DeviceSettingsPath(Manager(), kKts), block));
    const std::string play = (root_ / "unit.pcap").string();
    {
        auto writer = platform::PcapWriter::Create(play);
        ASSERT_TRUE(writer);
        sim::KtUnitStream stream;
        std::vector<std::uint8_t> data;
        for (int i = 0; i < 2000; ++i) {
            data.clear();
            stream.Produce(640, data);
            writer->Write(sim::UnitDataFrame(kKtsIp, data), 1000000 + i * 10000);
        }
    }

    // The simulator's ends live in a namespace of their own, so that the
    // probe sees only the service's ends.
    if (RunAndWait("/usr/bin/unshare", {"-n", "/bin/true"}) != 0)
        GTEST_SKIP() << "no second network namespace here (unshare -n failed)";
    simulator_ = platform::Spawn(
        "/usr/bin/unshare",
        {"-n", "/bin/sh", "-c",
         "until ip link show pkb0 >/dev/null 2>&1 && ip link show pkb1 >/dev/null 2>&1; do sleep 0.02; done; "
         "ip link set pkb0 up && ip link set pkb1 up && exec '" PK_FRAMESIM "' --if pkb1 --play '" + play +
             "' --gap-us 10000"});
    ASSERT_GT(simulator_, 0);
    const std::string ownNet = fs::read_symlink("/proc/self/ns/net").string();
    ASSERT_TRUE(Eventually([&] {
        std::error_code ec;
        const auto net = fs::read_symlink("/proc/" + std::to_string(simulator_) + "/ns/net", ec);
        return !ec && net.string() != ownNet;
    }));
    const std::string pid = std::to_string(simulator_);
    ASSERT_TRUE(Ip({"link", "set", "pkb0", "netns", pid}) && Ip({"link", "set", "pkb1", "netns", pid}));

    StartService(nullptr);
    ASSERT_TRUE(Eventually([&] { return Log().find("Selected interface: ") != std::string::npos; }, 15000)) << Log();
    const std::string log = Log(), journal = FileText(root_ / "journal.txt");
    EXPECT_NE(log.find("Interfaces: 2"), std::string::npos) << log;
    EXPECT_NE(log.find("Selected interface: 2"), std::string::npos) << log;
    EXPECT_NE(journal.find("capture: adapter pka1"), std::string::npos) << journal;
    for (std::string passed : {"lo: loopback", "pka2: down", "pkb2: down"})
        EXPECT_NE(journal.find("capture: passed over " + passed), std::string::npos) << passed << "\n" << journal;
    if (tunnel) {
        EXPECT_NE(journal.find("capture: passed over pktun0"), std::string::npos) << journal;
    }
    EXPECT_EQ(journal.find("capture probe: lo"), std::string::npos) << journal;
}
