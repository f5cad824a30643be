// KM4 units in a hub: a unit on USB against the in-process simulator
// (calls, notes, the announcement it is sent), the same line script fed as
// Ethernet blocks to the unit's Ethernet object, and the Ethernet unit's
// announcement sender over UDP, paced by the acknowledgements.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Net.h"
#include "service/Km4Ethernet.h"
#include "service/Sniffer.h"
#include "service/tests/UnitsFixture.h"
#include "shared/AnnouncementSettings.h"
#include "shared/NumberNoteFile.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/Km4Stream.h"

namespace fs = std::filesystem;
using units_test::Eventually;
using units_test::UnitsFixture;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kUsb = "VARNET_KM400001";
const std::string kEth = "VARNET_KM400002";

const char* kLine1 = "talk 1005 hangup 100";  // 8040 samples: a rest of 40, dropped
const char* kLine2 = "ring 2000 quiet 500 callerid bell 84951234567 quiet 1500 talk 6000 hangup 100";
const char* kLine3 = "ring 2000 quiet 1000 hangup 1000";  // nobody answers
const char* kLine4 = "talk 1007 hangup 100";              // 8056 samples: a rest of 56, written

class Km4Units : public UnitsFixture {
  protected:
    void TearDown() override {
        ticking_.request_stop();
        if (ticking_.joinable()) ticking_.join();
        UnitsFixture::TearDown();
    }
    // The hub's clock follows real time (the simulated unit sends in it).
    void Tick() {
        ticking_ = std::jthread([this](std::stop_token st) {
            auto last = std::chrono::steady_clock::now();
            while (!st.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const auto now = std::chrono::steady_clock::now();
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (ms > 0) {
                    clock_.Advance(static_cast<std::uint32_t>(ms));
                    last += std::chrono::milliseconds(ms);
                }
            }
        });
    }
    std::vector<std::string> Recordings(const std::string& serial, char state) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name[0] == state && shared::SerialOfRecordingName(name) == serial) names.push_back(name);
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return shared::RecordingFileName::Parse(a)->channel < shared::RecordingFileName::Parse(b)->channel;
        });
        return names;
    }
    std::string Audio(const std::string& name) {
        const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / name).string());
        const auto header = shared::ParseWavHeader(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(header);
        EXPECT_EQ(header->format, shared::WavFormat::Pcm8Mono());
        EXPECT_EQ(header->dataSize, bytes.size() - 44);
        return bytes.substr(44);
    }
    std::string Channel(const std::string& name) { return shared::RecordingFileName::Parse(name)->channel; }
    // An announcement of `n` samples 1, 2, ... in slot `slot` of `serial`.
    void Announcement(const std::string& serial, int slot, std::size_t n) {
        const auto header =
            shared::MakeWavHeader(shared::WavHeaderForm::Short44, shared::WavFormat::Pcm8Mono(), static_cast<std::uint32_t>(n));
        std::string wav(header.begin(), header.end());
        for (std::size_t i = 0; i < n; ++i) wav.push_back(static_cast<char>(1 + i % 250));
        const std::string path = (root_ / ("PKManager/" + serial + ".wav")).string();
        Write("PKManager/" + serial + ".wav", wav);
        Write("PKManager/" + shared::AnnouncementFileName(serial, slot), shared::EncodeAnnouncement({path, 0}));
    }
    static Bytes Samples(std::size_t n) {
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(1 + i % 250));
        return out;
    }
    // Feeds the four line scripts as the unit's Ethernet frames through the
    // capture's frame dispatch, 5 ms of the hub's clock each.
    void FeedEthernet(const std::array<std::uint8_t, 4>& source, const std::array<const char*, 4>& scripts,
                      int tail = 400,
                      const std::function<void(service::Sniffer&)>& afterBlock = {}) {
        service::Sniffer sniffer(*hub_);
        sim::Km4UnitStream unit;
        for (int k = 0; k < 4; ++k)
            if (scripts[static_cast<std::size_t>(k)]) {
                ASSERT_TRUE(unit.Command(sim::KmScriptWords(std::string("line ") + std::to_string(k + 1) + " " +
                                                            scripts[static_cast<std::size_t>(k)]),
                                         nullptr));
            }
        for (int after = 0; after < tail; after += unit.Stream().Done()) {
            const auto block = unit.Stream().NextBlock();
            const auto frame = sim::Km4EthernetFrame(source, {10, 0, 0, 1}, block);
            ASSERT_EQ(frame.size(), 204u);
            clock_.Advance(5);
            sniffer.DispatchFrame(frame);
            if (afterBlock) afterBlock(sniffer);
        }
    }

    std::jthread ticking_;
};

}  // namespace

TEST_F(Km4Units, UsbCallsNotesAndAnnouncementAndTheSameScriptOverEthernet) {
    Unit(kUsb, "km4");
    Announcement(kUsb, 2, 400);
    Tick();
    hub_->ScanDevices();
    ASSERT_TRUE(Eventually([&] { return Exists("PKManager/" + kUsb); })) << "the first pass reads the configuration";
    for (int k = 0; k < 4; ++k) {
        const char* script[] = {kLine1, kLine2, kLine3, kLine4};
        ASSERT_TRUE(server_->Say(kUsb, sim::KmScriptWords("line " + std::to_string(k + 1) + " " + script[k])));
    }
    ASSERT_TRUE(Eventually([&] { return Recordings(kUsb, '0').size() == 3; }, 30000)) << Log();
    const auto usb = Recordings(kUsb, '0');
    EXPECT_EQ(Channel(usb[0]), "1");
    EXPECT_EQ(Channel(usb[1]), "2");
    EXPECT_EQ(Channel(usb[2]), "4");
    EXPECT_EQ(Audio(usb[0]).size(), 8000u) << "a rest of 40 samples is dropped";
    EXPECT_EQ(Audio(usb[2]).size(), 8056u) << "a rest of 56 samples is written";
    EXPECT_TRUE(Recordings(kUsb, '3').empty());
    // The ring and ring-over notes of line 3, the caller's number of line 2.
    const std::string http = (root_ / "PKHttpServer").string();
    EXPECT_TRUE(Eventually([&] {
        return Exists("PKHttpServer/" + shared::NumberNoteName(shared::NumberNoteKind::RingOver, kUsb, '2', 1));
    }));
    bool number = false;
    for (const auto& e : fs::directory_iterator(root_ / "PKService")) {
        const auto bytes = platform::ReadFile(e.path().string());
        if (bytes && shared::DecodeNumberNote(*bytes) == std::optional<std::string>("i84951234567")) number = true;
    }
    EXPECT_TRUE(number);
    // The unit received the announcement's bytes on line 2, 40 at a time.
    EXPECT_TRUE(Eventually([&] { return server_->KeptOf(kUsb, 2) == Samples(400); })) << server_->KeptOf(kUsb, 2).size();
    EXPECT_TRUE(server_->KeptOf(kUsb, 1).empty());

    // The same scripts as Ethernet blocks: the same recordings, byte for byte.
    ticking_.request_stop();
    ticking_.join();
    ASSERT_TRUE(hub_->RegisterIpDevice(kEth, std::vector<std::uint8_t>{10, 0, 0, 4}));
    FeedEthernet({10, 0, 0, 4}, {kLine1, kLine2, kLine3, kLine4});
    ASSERT_TRUE(Eventually([&] { return Recordings(kEth, '0').size() == 3; })) << Log();
    const auto eth = Recordings(kEth, '0');
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(Audio(eth[i]) == Audio(usb[i])) << "line " << Channel(eth[i]) << " differs";
}

TEST_F(Km4Units, EthernetAnnouncementsGoOverUdpPacedByTheAcknowledgements) {
    platform::net::UdpSocket unitPort;
    ASSERT_TRUE(unitPort.Open());
    ASSERT_TRUE(unitPort.Bind(0));
    hub_->km4LocalPort = 0;
    hub_->km4UnitPort = unitPort.Port();
    Announcement(kEth, 6, 400);
    ASSERT_TRUE(hub_->RegisterIpDevice(kEth, std::vector<std::uint8_t>{127, 0, 0, 1}));
    {
        std::lock_guard lock(hub_->senderListMutex);
        ASSERT_EQ(hub_->km4Senders.size(), 1u);
        EXPECT_EQ(hub_->km4Senders.front()->UnitAddress(), "127.0.0.1");
    }
    std::vector<std::string> got;
    std::string packet;
    int blocks = 0;
    bool acked = false;
    // A frame from elsewhere towards the unit: what the capture sees of
    // traffic to it.
    const auto towardsUnit = sim::Km4EthernetFrame({10, 0, 0, 9}, {127, 0, 0, 1}, Bytes(160, 0));
    FeedEthernet({127, 0, 0, 1}, {nullptr, "talk 9000 hangup 100", nullptr, nullptr}, 20, [&](service::Sniffer& sniffer) {
        ++blocks;
        if (blocks == 200) {
            // Nothing towards the unit was seen: the first packet only.
            while (unitPort.Receive(packet, 512, 300)) got.push_back(packet);
            EXPECT_EQ(got.size(), 1u);
        } else if (blocks > 200 && got.size() < 10) {
            // Each acknowledgement lets the next packet go.
            sniffer.DispatchFrame(towardsUnit);
            acked = true;
            if (unitPort.Receive(packet, 512, 1000)) got.push_back(packet);
        }
    });
    EXPECT_TRUE(acked);
    ASSERT_EQ(got.size(), 10u);
    Bytes line2;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 162u);
        EXPECT_EQ(static_cast<std::uint8_t>(got[i][1]), 0x02);
        if (i > 0) {
            EXPECT_EQ(static_cast<std::uint8_t>(got[i][0]), static_cast<std::uint8_t>(got[i - 1][0] + 1));
        }
        for (std::size_t p = 0; p < 40; ++p) line2.push_back(static_cast<std::uint8_t>(got[i][2 + 4 * p + 1]));
    }
    EXPECT_EQ(line2, Samples(400));
}

TEST_F(Km4Units, TheEthernetObjectDropsItsInputWhileTheUsbReaderRecords) {
    ASSERT_TRUE(hub_->RegisterIpDevice(kEth, std::vector<std::uint8_t>{10, 0, 0, 4}));
    service::Km4EthUnit* unit = nullptr;
    {
        std::lock_guard lock(hub_->ethListMutex);
        unit = hub_->Km4UnitOf(kEth);
    }
    ASSERT_NE(unit, nullptr);
    unit->usbRecords = true;
    FeedEthernet({10, 0, 0, 4}, {kLine1, nullptr, nullptr, nullptr}, 20);
    EXPECT_TRUE(Recordings(kEth, '0').empty());
    EXPECT_TRUE(Recordings(kEth, '3').empty());
    unit->usbRecords = false;
    FeedEthernet({10, 0, 0, 4}, {kLine1, nullptr, nullptr, nullptr}, 20);
    EXPECT_TRUE(Eventually([&] { return Recordings(kEth, '0').size() == 1; }));
}
