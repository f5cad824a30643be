// KSS units in a hub on a temporary root: the objects of Ethernet units, fed
// as the capture feeds them, and the USB reader's loss of its unit.
#include <gtest/gtest.h>

#include "service/Kss.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "sim/E1Stream.h"

namespace fs = std::filesystem;
using shared::KSRecord;
using shared::RegisterKind;
using units_test::Eventually;
using Bytes = std::vector<std::uint8_t>;

namespace {

class Kss : public units_test::UnitsFixture {
  protected:
    void Prepare(int index, const std::string& serial, std::uint8_t idle1, std::uint8_t idle2,
                 std::initializer_list<int> named) {
        PutSerial(RegisterKind::KS, index, serial);
        std::vector<shared::FieldWrite> f = {shared::FieldWrite::Byte(KSRecord::kIdlePattern1, idle1),
                                             shared::FieldWrite::Byte(KSRecord::kIdlePattern2, idle2)};
        for (int c : named) f.push_back(shared::FieldWrite::Text(KSRecord::LineName(c - 1), "Л" + std::to_string(c), 16));
        ASSERT_TRUE(Register(RegisterKind::KS).Write(index, f, shared::Retry::Once()));
    }
    void Request(int index) {
        const auto f = shared::FieldWrite::Char(KSRecord::kMeasureRequest, '+');
        ASSERT_TRUE(Register(RegisterKind::KS).Write(index, std::span(&f, 1), shared::Retry::Once()));
    }
    // `frames` frames of the simulated unit's stream, in Ethernet payloads of
    // 1000 bytes.
    static void Feed(service::KSS& unit, sim::E1Stream& stream, std::size_t frames) {
        Bytes payload(1000);
        for (std::size_t sent = 0; sent < frames * 64; sent += payload.size()) {
            stream.Fill(payload);
            unit.ProcessFrames(payload);
        }
    }
    // A KSS unit on USB at 1000 frames a second, plugged and opened by the
    // scan; `mode` is its transfer mode (2: Ethernet) at `address`.
    void PlugUsbUnit(const std::string& serial, std::uint8_t mode = 1,
                     std::optional<std::array<std::uint8_t, 4>> address = std::nullopt) {
        sim::UnitSpec unit;
        unit.serial = serial;
        unit.family = "kss";
        unit.rate = 64000;
        unit.mode = mode;
        unit.address = address;
        ASSERT_TRUE(server_->AddUnit(unit));
        ASSERT_TRUE(server_->Plug(serial));
        hub_->ScanDevices();
    }
    service::KSS* Object(const std::string& serial) {
        std::lock_guard lock(hub_->ethListMutex);
        return hub_->KssUnitOf(serial);
    }
};

TEST_F(Kss, EthernetUnitsGetOneObjectEachAndMeasureApart) {
    const std::string a = "VARNET_KS1S0001", b = "VARNET_KS1S0002";
    Prepare(0, a, 0x00, 0xD5, {1, 2});
    Prepare(4, b, 0x00, 0xD5, {9});
    const std::uint8_t block[26] = {192, 168, 7, 20};
    ASSERT_TRUE(hub_->RegisterIpDevice(a, block));
    service::KSS* first = Object(a);
    ASSERT_TRUE(first);
    ASSERT_TRUE(hub_->RegisterIpDevice(a, block));
    ASSERT_TRUE(hub_->RegisterIpDevice(b, block));
    EXPECT_EQ(Object(a), first) << "one object per serial, at the address it got";
    EXPECT_EQ(hub_->kssUnits.size(), 2u);
    EXPECT_EQ(hub_->ethTable.size(), 2u);
    EXPECT_FALSE(Object("VARNET_KT100005"));

    // Both measure at once, each its own line's pattern.
    Request(0);
    Request(4);
    sim::E1Stream sa, sb;
    sa.SetPattern(0x11, 0x22);
    sb.SetPattern(0x33, 0x44);
    for (int i = 0; i < 9; ++i) {
        Feed(*first, sa, 1000);
        Feed(*Object(b), sb, 1000);
    }
    EXPECT_EQ(platform::ReadFile((root_ / ("PKManager/1" + a)).string()), std::optional<std::string>("\x11\x22"));
    EXPECT_EQ(platform::ReadFile((root_ / ("PKManager/1" + b)).string()), std::optional<std::string>("\x33\x44"));
    EXPECT_EQ(Record(RegisterKind::KS, 0).MeasureRequest(), '-');
    EXPECT_EQ(Record(RegisterKind::KS, 4).MeasureRequest(), '-');
}

TEST_F(Kss, SyncMarkFollowsInputsOfZerosAndACallIsRecorded) {
    const std::string serial = "VARNET_KS1S0003";
    Prepare(2, serial, 0x00, 0xD5, {7});
    service::KSS unit(*hub_, serial);
    unit.ProcessFrames(Bytes(480, 0));
    EXPECT_EQ(Record(RegisterKind::KS, 2).SyncMark(), '-');
    const auto f = shared::FieldWrite::Char(KSRecord::kSyncMark, 'x');
    ASSERT_TRUE(Register(RegisterKind::KS).Write(2, std::span(&f, 1), shared::Retry::Once()));
    unit.ProcessFrames(Bytes(480, 0));
    EXPECT_EQ(Record(RegisterKind::KS, 2).SyncMark(), 'x') << "written on a change only";
    Bytes one(480, 0);
    one[300] = 1;
    unit.ProcessFrames(one);
    EXPECT_EQ(Record(RegisterKind::KS, 2).SyncMark(), '+');

    sim::E1Stream stream;
    stream.SetPattern(0x00, 0xD5);
    stream.KeepSent(true);
    stream.Script(7, {sim::E1Part{500, {0x41, 0x42}, {0x43}}});
    Feed(unit, stream, 3000);
    ASSERT_FALSE(unit.Channels().Channel(6).recording);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    const auto name = shared::RecordingFileName::Parse(names[0]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->channel, "7");
    EXPECT_EQ(name->serial, serial);
}

TEST_F(Kss, LostUsbUnitIsMarkedOffLineWithoutAPowerCycle) {
    const std::string serial = "VARNET_KS1S0004";
    Prepare(1, serial, 0x00, 0xD5, {3});
    PlugUsbUnit(serial);
    ASSERT_TRUE(Eventually([&] { return Count(serial, "open") == 1; }));
    ASSERT_TRUE(server_->Say(serial, {"call", "3", "20000"}));
    ASSERT_TRUE(Eventually([&] {
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData"))
            if (e.path().filename().string()[0] == '3') return true;
        return false;
    }));
    ASSERT_TRUE(server_->Inject(serial, {sim::Fault::Kind::ReadError, 1, 0, 0}));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(500);
    ASSERT_TRUE(Eventually([&] { return Count(serial, "close") == 1; }));
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 1).OnlineMark() == '-'; }));
    ASSERT_TRUE(Eventually([&] { return Log().find(serial + " - Ошибка передачи данных.") != std::string::npos; }));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0], '0');
    EXPECT_GT(fs::file_size(root_ / "PKManager/TempData" / names[0]), 46u) << "flushed before the hand-over";
    EXPECT_FALSE(clock_.WaitForSleepers(1, 300)) << "no power cycle";
    EXPECT_EQ(Count(serial, "port disable"), 0);
    EXPECT_TRUE(hub_->watchList.empty()) << "a unit on USB is not watched for Ethernet presence";
}

TEST_F(Kss, UsbUnitSetToEthernetIsRegisteredAndWatchedThereWhenItsLinkFails) {
    const std::string serial = "VARNET_KS1S0005";
    Prepare(2, serial, 0x00, 0xD5, {1});
    PlugUsbUnit(serial, 2, std::array<std::uint8_t, 4>{10, 0, 0, 42});
    // The first pass asks the unit for its configuration: Ethernet mode, so
    // the unit gets its recording object for the capture.
    ASSERT_TRUE(Eventually([&] { return Object(serial) != nullptr; })) << Log();
    ASSERT_TRUE(server_->Inject(serial, {sim::Fault::Kind::ReadError, 1, 0, 0}));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(500);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(hub_->ethListMutex);
        return hub_->watchList.size() == 1;
    }));
    std::lock_guard lock(hub_->ethListMutex);
    EXPECT_EQ(hub_->watchList[0].serial, serial);
    EXPECT_EQ(hub_->watchList[0].ipv4, (shared::Ipv4Address{10, 0, 0, 42}));
}

}  // namespace
