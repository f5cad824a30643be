// KVO units: the deframer and the packet classifier on tables of cases (in
// any block sizes), and the reader in a hub against the in-process
// simulator: a call with its numbers recorded, an idle unit, a unit in
// Ethernet mode and the loss of a unit.
#include <gtest/gtest.h>

#include "service/GetKVOThread.h"
#include "service/KVOWriteThread.h"
#include "service/UsbReader.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/KvoStream.h"

namespace fs = std::filesystem;
using units_test::Eventually;
using units_test::UnitsFixture;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes kSep = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Fill(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

std::vector<Bytes> Deframe(const Bytes& stream, std::size_t block) {
    service::KvoDeframer d;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const auto n = std::min(block, stream.size() - at);
        d.Feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
    }
    return out;
}

// An RTP packet as a unit forwards it: `udpLow` is the UDP length's low
// byte, `total` the packet's size.
Bytes Rtp(std::uint8_t type, std::uint8_t udpLow, std::size_t total) {
    Bytes p = {0x45, 0, 0x1F, 0x40, 0x1F, 0x42, 0x01, udpLow, 0, 0, 0x80, type};
    p.resize(22, 0x11);
    while (p.size() < total) p.push_back(static_cast<std::uint8_t>(p.size()));
    return p;
}
Bytes Ports(std::uint16_t a, std::uint16_t b, std::size_t total, std::uint8_t udpLow = 0x30) {
    Bytes p = {0x45, 0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
               static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b), 0, udpLow, 0, 0};
    p.resize(total, 'x');
    return p;
}

}  // namespace

TEST(KvoDeframer, CutsPacketsAtTheSeparatorInAnyBlockSizes) {
    const Bytes a = Fill(40, 1), b = Fill(31, 2), a35 = Fill(35, 3);
    const struct {
        const char* what;
        Bytes stream;
        std::vector<Bytes> packets;
    } cases[] = {
        {"the first packet is dropped even when complete", Cat({a, kSep, b, kSep}), {b}},
        {"the stream starts inside a packet", Cat({Fill(7, 9), kSep, a, kSep, b, kSep}), {a, b}},
        {"30 bytes or less dropped", Cat({kSep, Fill(30, 4), kSep, b, kSep, kSep}), {b}},
        {"cut to 10000 bytes", Cat({kSep, Fill(12000, 5), kSep, b, kSep}), {Fill(10000, 5), b}},
        {"0A FF 0A FF and another byte is data", Cat({kSep, a, {0x0A, 0xFF, 0x0A, 0xFF, 0x42}, a, kSep}),
         {Cat({a, {0x0A, 0xFF, 0x0A, 0xFF, 0x42}, a})}},
        {"partial separators are put back", Cat({kSep, a, {0x0A, 0x07, 0x0A, 0xFF, 0x08, 0x0A, 0xFF, 0x0A, 0x0A}, kSep}),
         {Cat({a, {0x0A, 0x07, 0x0A, 0xFF, 0x08, 0x0A, 0xFF, 0x0A, 0x0A}})}},
        {"a 0A before a separator hides it", Cat({kSep, a35, {0x0A}, kSep, Fill(5, 6), kSep}),
         {Cat({a35, {0x0A, 0x0A, 0xFF, 0x0A, 0xFF, 0x0A}, Fill(5, 6)})}},
        {"an unfinished packet waits", Cat({kSep, a, {0x0A, 0xFF, 0x0A, 0xFF}}), {}},
    };
    for (const auto& c : cases)
        for (std::size_t block : {1, 2, 4, 5, 7, 2000, 100000})
            EXPECT_EQ(Deframe(c.stream, block), c.packets) << c.what << ", blocks of " << block;
}

TEST(KvoClassifier, SortsPacketsByPortsOffsetsAndRtpHeader) {
    using Kind = service::KvoPacketKind::Kind;
    using service::SignallingProtocol;
    const struct {
        const char* what;
        Bytes packet;
        Kind kind;
        SignallingProtocol protocol;
        std::size_t at;      // signalling: where the message starts
        std::size_t length;  // RTP: payload bytes
    } cases[] = {
        {"port B 5060: SIP from 11", Ports(7000, 5060, 31), Kind::Signalling, SignallingProtocol::Sip, 11, 0},
        {"port B 5062: SIP from 11", Ports(7000, 5062, 60), Kind::Signalling, SignallingProtocol::Sip, 11, 0},
        {"port A 5060, over 40 bytes: SIP from 10", Ports(5060, 7000, 41), Kind::Signalling, SignallingProtocol::Sip, 10, 0},
        {"port A 5060, 40 bytes: not SIP", Ports(5060, 7000, 40), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"MGCP 2727 to 2427", Ports(2727, 2427, 41), Kind::Signalling, SignallingProtocol::Mgcp, 10, 0},
        {"MGCP 2427 to 2727", Ports(2427, 2727, 60), Kind::Signalling, SignallingProtocol::Mgcp, 10, 0},
        {"MGCP 2427 to 2427 is none", Ports(2427, 2427, 60), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"H.323 1720", Ports(1720, 7000, 41), Kind::Signalling, SignallingProtocol::H323, 10, 0},
        {"A-law RTP, UDP length 180", Rtp(8, 180, 22 + 160 + 8), Kind::Rtp, SignallingProtocol::Sip, 0, 160},
        {"UDP length 260 gives 240", Rtp(8, 0x04, 22 + 240 + 8), Kind::Rtp, SignallingProtocol::Sip, 0, 240},
        {"low byte 20 gives none", Rtp(0, 20, 31), Kind::Rtp, SignallingProtocol::Sip, 0, 0},
        {"G.729", Rtp(18, 40, 22 + 20 + 8 + 3), Kind::Rtp, SignallingProtocol::Sip, 0, 20},
        {"low byte 19 gives 255, too short", Rtp(8, 19, 22 + 200 + 8), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"cut before its last address byte", Rtp(8, 180, 22 + 160 + 7), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"marker bit set: not RTP", Rtp(0x88, 180, 22 + 160 + 8), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"other payload type", Rtp(4, 180, 22 + 160 + 8), Kind::Ignored, SignallingProtocol::Sip, 0, 0},
        {"short MGCP tried as RTP", [] {
             auto p = Rtp(8, 22, 40);
             p[2] = 2727 >> 8, p[3] = 2727 & 0xFF, p[4] = 2427 >> 8, p[5] = 2427 & 0xFF;
             return p;
         }(),
         Kind::Rtp, SignallingProtocol::Sip, 0, 2},
    };
    for (const auto& c : cases) {
        const auto k = service::ClassifyKvoPacket(c.packet);
        EXPECT_EQ(k.kind, c.kind) << c.what;
        if (k.kind == Kind::Signalling) {
            EXPECT_EQ(k.protocol, c.protocol) << c.what;
            EXPECT_EQ(k.messageAt, c.at) << c.what;
        }
        if (k.kind == Kind::Rtp) {
            EXPECT_EQ(k.payload.size(), c.length) << c.what;
            EXPECT_EQ(k.payload.data(), c.packet.data() + 22) << c.what;
        }
    }
    // The addresses follow the payload; the ports are the packet's.
    const auto p = sim::KvoStream::Packet(8002, 9002, 0x0A000101, 0x0A000201, Cat({{0x80, 8}, Fill(10, 0), Fill(160, 0x55)}));
    const auto k = service::ClassifyKvoPacket(p);
    ASSERT_EQ(k.kind, Kind::Rtp);
    EXPECT_EQ(k.portA, 8002);
    EXPECT_EQ(k.portB, 9002);
    EXPECT_EQ(k.ipA, 0x0A000101u);
    EXPECT_EQ(k.ipB, 0x0A000201u);
    EXPECT_EQ(k.payloadType, 8);
    EXPECT_EQ(Bytes(k.payload.begin(), k.payload.end()), Fill(160, 0x55));
}

namespace {

class Kvo : public UnitsFixture {
  protected:
    void KvoUnit(const std::string& serial, std::uint8_t mode = 1) {
        sim::UnitSpec unitSpec;
        unitSpec.serial = serial;
        unitSpec.family = "kvo";
        unitSpec.mode = mode;
        ASSERT_TRUE(server_->AddUnit(unitSpec));
        ASSERT_TRUE(server_->Plug(serial));
    }
    std::vector<std::string> Recordings(char state) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name[0] == state && name.ends_with(".wav")) names.push_back(name);
        }
        return names;
    }
    std::string Data(const std::string& name) {
        const auto bytes = platform::ReadFile((root_ / "PKManager/TempData" / name).string()).value_or("");
        return bytes.size() > 46 ? bytes.substr(46) : std::string();
    }
    const std::string kQuery = "write 13 00010203040506075155455259";
};

}  // namespace

TEST_F(Kvo, CallIsRecordedWithItsNumbersAndAnIdleUnitIsNoFault) {
    const std::string serial = "VARNET_KVO00021";
    KvoUnit(serial);
    hub_->ScanDevices();
    // The reader begins with a read-back: the 200-byte settings file.
    ASSERT_TRUE(Eventually([&] { return Exists("PKManager/" + serial); }, 10000));
    EXPECT_EQ(platform::ReadFile((root_ / "PKManager" / serial).string())->size(), 200u);
    EXPECT_EQ(Count(serial, kQuery), 1);

    ASSERT_TRUE(server_->Say(serial, {"call", "alaw", "3", "from", "101", "to", "202"}));
    // A read-back in the middle of the call: the stream around the answer
    // is still recorded, to the last byte.
    Write("PKService/stoprer" + serial, "x");
    service::KVOWriteThread::HandleCommandFile(*hub_, "stoprer" + serial);
    ASSERT_TRUE(Eventually([&] { return Count(serial, kQuery) == 2; }, 10000));
    ASSERT_TRUE(Eventually([&] {
        const auto names = Recordings('3');
        return names.size() == 1 && Data(names[0]).size() == 48000;
    }, 15000));
    const auto name = Recordings('3')[0];
    EXPECT_EQ(shared::SerialOfRecordingName(name), serial);
    EXPECT_TRUE(name.ends_with(" - 1.wav")) << name;
    // The first packet's direction (A to B) is the left channel.
    const std::string data = Data(name);
    for (std::size_t i = 0; i < data.size(); i += 2) {
        ASSERT_EQ(static_cast<std::uint8_t>(data[i]), sim::KvoStream::kLeftByte) << i;
        ASSERT_EQ(static_cast<std::uint8_t>(data[i + 1]), sim::KvoStream::kRightByte) << i;
    }
    {
        std::lock_guard lock(hub_->callListMutex);
        ASSERT_EQ(hub_->ipNumbers.entries.size(), 1u);
        EXPECT_EQ(hub_->ipNumbers.entries[0].number, "101");
        EXPECT_EQ(hub_->ipNumbers.entries[0].name, "202");
    }
    // Idle: reads that bring nothing cost no reset and no pause, and the
    // next call is recorded from its first second.
    ASSERT_TRUE(server_->Inject(serial, {sim::Fault::Kind::ZeroRead, 1, 0, 0}));
    ASSERT_TRUE(Eventually([&] { return Count(serial, "zero-read") == 1; }, 10000));
    clock_.Advance(service::kIpCallIdleMs + 1);
    hub_->StopKvoPass();
    ASSERT_TRUE(server_->Say(serial, {"call", "alaw", "2"}));
    ASSERT_TRUE(Eventually([&] {
        for (const auto& n : Recordings('3'))
            if (Data(n).size() == 32000) return true;
        return false;
    }, 15000));
    EXPECT_EQ(Count(serial, "reset"), 0);
    EXPECT_EQ(Log().find("0 байт"), std::string::npos) << Log();
    ASSERT_TRUE(Eventually([&] { return Recordings('0').size() == 1; }));
}

TEST_F(Kvo, EthernetModeUnitIsRegisteredByItsMacAndWatchedAfterItsLoss) {
    const std::string serial = "VARNET_KVO00022";
    KvoUnit(serial, 2);
    hub_->ScanDevices();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(hub_->ethListMutex);
        return hub_->ethTable.size() == 1 && hub_->ethTable[0].serial == serial;
    }, 10000));
    // Lost: the Ethernet presence watch keeps its mark from now on.
    ASSERT_TRUE(server_->Inject(serial, {sim::Fault::Kind::ReadError, 1, 0, 0}));
    ASSERT_TRUE(Eventually([&] {
        clock_.Advance(100);
        return Count(serial, "close") == 1;
    }, 15000));
    ASSERT_TRUE(Eventually([&] { return Log().find(serial + " - Ошибка передачи данных.") != std::string::npos; }));
    std::lock_guard lock(hub_->ethListMutex);
    ASSERT_EQ(hub_->watchList.size(), 1u);
    EXPECT_EQ(hub_->watchList[0].serial, serial);
    EXPECT_TRUE(Recordings('3').empty());
}
