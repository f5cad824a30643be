// The frame dispatch over recording fakes: what each frame reaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/tests/Wait.h"
#include "service/Sniffer.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/RawUdpFrame.h"
#include "shared/RegisterFile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kKts = "VARNET_KT1S0001", kKss = "VARNET_KS1S0002", kKm4 = "VARNET_KM4S0003";
const std::string kKvo = "VARNET_KVO00004";
const shared::Ipv4Address kKtsIp{10, 0, 0, 1}, kKssIp{10, 0, 0, 2}, kKm4Ip{10, 0, 0, 3}, kKvoIp{10, 0, 0, 4};
const shared::Ipv4Address kHost{10, 0, 0, 50}, kSenderIp{10, 0, 0, 99}, kK1oIp{10, 0, 0, 60};
const shared::MacAddress kK1oMac{'K', '1', 'O', 'M', 0, 5};

// Sends are recorded; nothing is captured.
class RecordingOutput : public platform::PacketSource {
  public:
    platform::NextResult Next(platform::CapturedFrame&, std::chrono::milliseconds, std::stop_token) override {
        return platform::NextResult::kEnd;
    }
    bool Send(std::span<const std::uint8_t> frame) override {
        std::lock_guard lock(m);
        sent.emplace_back(frame.begin(), frame.end());
        return !fail;
    }
    std::string Error() const override { return "down"; }
    std::string Name() const override { return "fake"; }
    std::vector<Bytes> Sent() {
        std::lock_guard lock(m);
        return sent;
    }
    std::mutex m;
    std::vector<Bytes> sent;
    bool fail = false;
};

Bytes Udp(const shared::Ipv4Address& from, const shared::Ipv4Address& to, std::uint16_t sport, std::uint16_t dport,
          const Bytes& payload) {
    return shared::BuildRawUdpFrame({{2, 0, 0, 0, 0, 1}, from, sport}, {{2, 0, 0, 0, 0, 2}, to, dport}, payload);
}

// An RTP frame of `length` payload bytes with the 8-byte address trailer
// (dropped when `trailer` is false); the UDP length field may be set apart.
Bytes Rtp(std::size_t length, std::uint8_t type = 8, bool trailer = true, int udpLength = -1,
          const shared::Ipv4Address& from = kKvoIp) {
    Bytes payload = {0x80, type};
    payload.resize(12, 0);
    payload.resize(12 + length, 0xD5);
    if (trailer) payload.insert(payload.end(), {192, 0, 2, 1, 192, 0, 2, 2});
    auto f = Udp(from, kHost, 8000, 8000, payload);
    const std::size_t udp = udpLength >= 0 ? static_cast<std::size_t>(udpLength) : 8 + 12 + length;
    f[38] = static_cast<std::uint8_t>(udp >> 8);
    f[39] = static_cast<std::uint8_t>(udp);
    return f;
}

Bytes Resized(Bytes f, std::size_t n) {
    f.resize(n, 0);
    return f;
}

Bytes Answer(int number, std::uint8_t fill, std::size_t cut = 0) {
    std::array<std::uint8_t, 52> file;
    file.fill(fill);
    auto f = Udp(kK1oIp, {0, 0, 0, 0}, 5521, 5520, shared::K1oAnswerPayload(number, file));
    if (cut) f.resize(cut);
    return f;
}

class FrameDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pkdispatch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        service_support::MakeServiceRoot(root_);
        onRoot_ = std::make_unique<service_support::HubOnRoot>(platform::RealClock(), root_);
        hub_ = &onRoot_->hub;
        auto unit = [&](char family, std::size_t block) {
            hub_->frameHooks.SetUnitFamily(family, block, [this, family](const std::string& s, std::span<const std::uint8_t> d) {
                Note(std::string(1, family) + ":" + s.substr(11) + ":" + std::to_string(d.size()));
            });
        };
        unit('T', 640);
        unit('S', 0);
        unit('M', 160);
        hub_->frameHooks.AddDestinationWatcher([this](const shared::Ipv4Address& d) {
            if (d == kSenderIp) Note("ack");
        });
        for (auto [serial, ip] : {std::pair{kKts, kKtsIp}, {kKss, kKssIp}, {kKm4, kKm4Ip}, {kKvo, kKvoIp}}) {
            shared::ipen e;
            e.serial = serial;
            e.ipv4 = ip;
            hub_->ethTable.push_back(e);
            hub_->watchList.push_back(e);
        }
        sniffer_ = std::make_unique<service::Sniffer>(*hub_);
        sniffer_->SetOutput(&out_);
        sniffer_->signallingSink = [this](service::SignallingProtocol p, std::span<const std::uint8_t> m) {
            static const char* names[] = {"sip", "mgcp", "h323"};
            Note(std::string(names[static_cast<int>(p)]) + ":" + std::to_string(m.size()));
        };
        sniffer_->rtpSink = [this](const service::RtpPacket& p) {
            Note("rtp:" + std::to_string(p.payload.size()) + ":" + std::string(p.serial) + ":" +
                 service::Ipv4Text(p.ipA) + ">" + service::Ipv4Text(p.ipB) + ":" + std::to_string(p.portA));
        };
    }
    void TearDown() override {
        sniffer_.reset();
        onRoot_.reset();
        fs::remove_all(root_);
    }
    void Note(const std::string& what) { calls_ += (calls_.empty() ? "" : " ") + what; }
    std::string Dispatch(const Bytes& f) {
        calls_.clear();
        sniffer_->DispatchFrame(f);
        for (const auto& s : out_.Sent()) Note("sent:" + std::to_string(s.size()));
        out_.sent.clear();
        return calls_;
    }
    std::string Manager(const std::string& name) { return (root_ / "PKManager" / name).string(); }

    fs::path root_;
    std::unique_ptr<service_support::HubOnRoot> onRoot_;
    service::TForm1* hub_ = nullptr;
    std::unique_ptr<service::Sniffer> sniffer_;
    RecordingOutput out_;
    std::string calls_;
};

TEST_F(FrameDispatch, EachFrameReachesItsHandlersOnly) {
    const Bytes sipText(40, 'S');
    struct Case {
        const char* name;
        Bytes frame;
        std::string calls;
    } cases[] = {
        {"48 bytes ignored", Resized(Udp(kKtsIp, kHost, 1, 2, {}), 48), ""},
        {"KTS whole block", Resized(Udp(kKtsIp, kHost, 1, 2, {}), 684), "T:0001:640"},
        {"KTS short block dropped", Resized(Udp(kKtsIp, kHost, 1, 2, {}), 683), ""},
        {"KM4 whole block", Resized(Udp(kKm4Ip, kSenderIp, 1, 2, {}), 204), "M:0003:160"},
        {"KM4 short block dropped", Resized(Udp(kKm4Ip, kHost, 1, 2, {}), 203), ""},
        {"KSS only to KSS, whatever the ports", Resized(Udp(kKssIp, kSenderIp, 5060, 5060, sipText), 300),
         "S:0002:256"},
        {"KSS RTP only to KSS", Rtp(160, 8, true, -1, kKssIp), "S:0002:178"},
        {"MGCP 2727 to 2427", Udp(kHost, kSenderIp, 2727, 2427, sipText), "ack mgcp:40"},
        {"MGCP 2427 to 2727", Udp(kHost, kHost, 2427, 2727, sipText), "mgcp:40"},
        {"SIP 2727 to 5060", Udp(kHost, kHost, 2727, 5060, sipText), "sip:40"},
        {"H.323", Udp(kHost, kHost, 1720, 3000, sipText), "h323:40"},
        {"2427 to 2428 none", Udp(kHost, kHost, 2427, 2428, sipText), ""},
        {"signalling needs 55 bytes", Resized(Udp(kHost, kHost, 2727, 5060, sipText), 54), ""},
        {"RTP UDP 180 gives 160", Rtp(160), "rtp:160:" + kKvo + ":192.0.2.1>192.0.2.2:8000"},
        {"RTP UDP 260 gives 240", Rtp(240), "rtp:240:" + kKvo + ":192.0.2.1>192.0.2.2:8000"},
        {"RTP length above 255 records nothing", Rtp(256), ""},
        {"RTP length from the full 16 bits", Rtp(20, 8, true, 256 + 40), ""},
        {"RTP from an unknown host: no serial", Rtp(160, 0, true, -1, kHost), "rtp:160::192.0.2.1>192.0.2.2:8000"},
        {"G.729", Rtp(20, 18), "rtp:20:" + kKvo + ":192.0.2.1>192.0.2.2:8000"},
        {"payload type 9 is no RTP", Rtp(160, 9), ""},
        {"marker bit is no RTP", Rtp(160, 0x88), ""},
        {"RTP ending at the payload records nothing", Rtp(160, 8, false), ""},
        {"RTP one trailer byte short", Resized(Rtp(160), 54 + 160 + 7), ""},
        {"short answer frame is no answer", Answer(5, 1, 100), ""},
        {"non-K1O ARP from a unit's address", shared::BuildArpFrame({2, 0, 0, 0, 0, 9}, kKtsIp, kHost, false), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Dispatch(c.frame), c.calls) << c.name;
}

TEST_F(FrameDispatch, K1oArpUpdatesTheWholeMacOnlyAndQueriesAt49Bytes) {
    shared::ipen kvoLike;  // a KVO unit whose number bytes equal the K1O unit's
    kvoLike.serial = "VARNET_KVO00005";
    kvoLike.mac = {'K', 'V', 'O', '-', 0, 5};
    shared::ipen k1o;
    k1o.serial = "VARNET_K1OM0005";
    k1o.mac = kK1oMac;
    hub_->ethTable = {kvoLike, k1o};
    hub_->watchList = {kvoLike, k1o};
    hub_->kvomUnits.push_back({"VARNET_K1OM0005"});

    const auto arp = shared::BuildArpFrame(kK1oMac, kK1oIp, kHost, false, 49);
    EXPECT_EQ(Dispatch(arp), "sent:53");
    EXPECT_EQ(hub_->ethTable[0].ipv4, (shared::Ipv4Address{0, 0, 0, 0}));
    EXPECT_EQ(hub_->ethTable[1].ipv4, kK1oIp);
    EXPECT_EQ(hub_->watchList[0].lastSeen, 0u);
    // Only the first announcement queries.
    EXPECT_EQ(Dispatch(arp), "");
    EXPECT_EQ(Dispatch(shared::BuildArpFrame(kK1oMac, kK1oIp, kHost, false, 48)), "");

    // A payload that starts with the unit's MAC moves it; signalling still
    // goes to its parser.
    Bytes payload(kK1oMac.begin(), kK1oMac.end());
    payload.resize(40, 'x');
    EXPECT_EQ(Dispatch(Udp({10, 0, 0, 77}, kHost, 2727, 5060, payload)), "sip:40");
    EXPECT_EQ(hub_->ethTable[1].ipv4, (shared::Ipv4Address{10, 0, 0, 77}));
}

TEST_F(FrameDispatch, K1oReadThenWriteThenAnswer) {
    hub_->kvomUnits.push_back({"VARNET_K1OM0005"});
    hub_->kvomUnits.back().queryPending = false;
    auto requests = hub_->kvomUnits.back().requests;
    Bytes settings(52);
    for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<std::uint8_t>(i);
    requests->Offer(service::ConfigRequests::Kind::Write, settings);
    requests->Offer(service::ConfigRequests::Kind::Read);
    const auto arp = shared::BuildArpFrame(kK1oMac, kK1oIp, kHost, false);

    // The read wins; the write goes at the next announcement.
    EXPECT_EQ(Dispatch(arp), "sent:53");
    EXPECT_FALSE(platform::FileExists(Manager("writedone")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Dispatch(arp), "sent:113 sent:53");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_TRUE(platform::FileExists(Manager("writedone")));
    auto file = platform::ReadFile(Manager("VARNET_K1OM0005"));
    ASSERT_TRUE(file);
    Bytes expected(settings.begin() + 6, settings.end());
    expected.resize(52, 0);
    EXPECT_EQ(Bytes(file->begin(), file->end()), expected);
    EXPECT_EQ(Dispatch(arp), "");

    // A write whose frame does not go out leaves no marker and no file.
    fs::remove(Manager("writedone"));
    requests->Offer(service::ConfigRequests::Kind::Write, Bytes(52, 7));
    out_.fail = true;
    EXPECT_EQ(Dispatch(arp), "sent:113");
    out_.fail = false;
    EXPECT_FALSE(platform::FileExists(Manager("writedone")));

    // An answer replaces the file whether asked for or not; one for a unit
    // without a record is ignored.
    EXPECT_EQ(Dispatch(Answer(5, 0xAB)), "");
    file = platform::ReadFile(Manager("VARNET_K1OM0005"));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, std::string(52, '\xAB'));
    EXPECT_TRUE(platform::FileExists(Manager("readdone")));
    Dispatch(Answer(6, 0xCD));
    EXPECT_FALSE(platform::FileExists(Manager("VARNET_K1OM0006")));
}

TEST_F(FrameDispatch, AddModeRegistersNewUnitsAndRefusesNumbersAbove9999) {
    const auto arp = shared::BuildArpFrame(kK1oMac, kK1oIp, kHost, false);
    EXPECT_EQ(Dispatch(arp), "");
    EXPECT_TRUE(hub_->kvomUnits.empty());
    hub_->OpenAcceptWindow(15000);
    EXPECT_EQ(Dispatch(arp), "sent:53");
    ASSERT_EQ(hub_->kvomUnits.size(), 1u);
    EXPECT_EQ(hub_->kvomUnits[0].serial, "VARNET_K1OM0005");
    EXPECT_EQ(shared::RegisterFile(hub_->managerFolder, shared::RegisterKind::KVO).Find("VARNET_K1OM0005"), 0);

    const auto big = shared::BuildArpFrame({'K', '1', 'O', 'M', 39, 16}, kK1oIp, kHost, false);
    EXPECT_EQ(Dispatch(big), "");
    EXPECT_EQ(Dispatch(big), "");
    EXPECT_EQ(hub_->kvomUnits.size(), 1u);
    const auto log = platform::ReadFile(Manager("PKService.log")).value_or("");
    int lines = 0;
    for (auto at = log.find("10000"); at != std::string::npos; at = log.find("10000", at + 1)) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST_F(FrameDispatch, UnitAddressesComeFromTheEthernetUnitsSettingsFiles) {
    const auto folder = hub_->managerFolder;
    auto put = [&](shared::RegisterKind kind, int index, const std::string& serial, Bytes file) {
        const shared::FieldWrite field = shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15);
        ASSERT_TRUE(shared::RegisterFile(folder, kind).Write(index, std::span(&field, 1), shared::Retry::Once()));
        if (!file.empty()) {
            ASSERT_TRUE(platform::WriteFileAtomic(folder + "/" + serial, std::string(file.begin(), file.end())));
        }
    };
    Bytes block(26, 0);
    block[0] = 10, block[1] = 1, block[2] = 2, block[3] = 3;
    put(shared::RegisterKind::KT, 0, "VARNET_KT1S0001", block);
    put(shared::RegisterKind::KT, 1, "VARNET_KT100001", block);  // a USB unit is not looked at
    put(shared::RegisterKind::KS, 0, "VARNET_KS1S0002", Bytes(26, 0));  // 0.0.0.0 adds nothing
    Bytes kvo(200, 0);
    kvo[0] = 10, kvo[1] = 9, kvo[2] = 8, kvo[3] = 7;
    put(shared::RegisterKind::KVO, 0, "VARNET_KVO00004", kvo);
    EXPECT_EQ(service::Sniffer::LoadUnitAddresses(folder), (std::vector<std::string>{"10.1.2.3", "10.9.8.7"}));
}

}  // namespace
