// KTS units in a hub against the in-process simulator: a call over USB, the
// same stream fed to an Ethernet object, one recorder per unit, a unit in
// Ethernet mode configured at once, its loss, and a silent Ethernet unit's
// calls finished by the presence pass.
#include <gtest/gtest.h>

#include "service/KTS.h"
#include "shared/DeviceBlock.h"
#include "service/KVOWriteThread.h"
#include "service/UsbReader.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/KtStream.h"

namespace fs = std::filesystem;
using units_test::Eventually;
using units_test::UnitsFixture;

namespace {

std::string ExpectedCallAudio() { return units_test::KtCallAudio(3000); }

class Kts : public UnitsFixture {
  protected:
    std::vector<std::string> Recordings(const std::string& serial, char state) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name[0] == state && shared::SerialOfRecordingName(name) == serial) names.push_back(name);
        }
        return names;
    }
    std::string Audio(const std::string& name) {
        const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / name).string());
        const auto header = shared::ParseWavHeader(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(header);
        EXPECT_EQ(header->dataSize, bytes.size() - 46);
        return bytes.substr(46);
    }
    void KtsUnit(const std::string& serial, std::uint8_t mode) {
        sim::UnitSpec unitSpec;
        unitSpec.serial = serial;
        unitSpec.family = "kts";
        unitSpec.rate = 192000;
        unitSpec.mode = mode;
        ASSERT_TRUE(server_->AddUnit(unitSpec));
        ASSERT_TRUE(server_->Plug(serial));
    }
    // Feeds a 3 s call on channel 21 and the idle after it in 640-byte blocks.
    void FeedCall(const std::string& serial, std::size_t blocks = 1700) {
        sim::KtUnitStream stream;
        ASSERT_TRUE(stream.Command({"call", "21", "3000"}, nullptr));
        std::vector<std::uint8_t> block;
        for (std::size_t i = 0; i < blocks; ++i) {
            block.clear();
            stream.Produce(640, block);
            hub_->FeedKtsUnit(serial, block);
        }
    }
};

}  // namespace

TEST_F(Kts, CallOverUsbAndOverEthernetGiveTheSameAudio) {
    const std::string usbSerial = "VARNET_KT1S0001";
    KtsUnit(usbSerial, 1);
    hub_->ScanDevices();
    ASSERT_TRUE(Eventually([&] { return Count(usbSerial, "write 9 060504030201515545") == 1; }));
    // The read-back's file is there before the unit's audio is recorded.
    ASSERT_TRUE(Eventually([&] { return Exists("PKManager/" + usbSerial); }));
    ASSERT_TRUE(server_->Say(usbSerial, {"call", "21", "3000", "1000", "800"}));
    ASSERT_TRUE(Eventually([&] { return Recordings(usbSerial, '0').size() == 1; }, 30000)) << Log();
    const auto usbName = Recordings(usbSerial, '0')[0];
    EXPECT_EQ(shared::RecordingFileName::Parse(usbName)->channel, "21");
    const std::string expected = ExpectedCallAudio();
    EXPECT_TRUE(Audio(usbName) == expected) << "the USB recording differs from what the unit sent";

    const std::string ethSerial = "VARNET_KT1S0002";
    const std::uint8_t ip[] = {10, 0, 0, 2};
    ASSERT_TRUE(hub_->RegisterIpDevice(ethSerial, ip));
    ASSERT_TRUE(hub_->RegisterIpDevice(ethSerial, ip));
    {
        std::lock_guard lock(hub_->ethListMutex);
        EXPECT_EQ(hub_->ktsUnits.size(), 1u) << "one Ethernet object per unit";
    }
    EXPECT_FALSE(hub_->FeedKtsUnit("VARNET_KT1S0009", std::vector<std::uint8_t>(640, 0xD5)));
    FeedCall(ethSerial);
    ASSERT_TRUE(Eventually([&] { return Recordings(ethSerial, '0').size() == 1; }));
    EXPECT_TRUE(Audio(Recordings(ethSerial, '0')[0]) == expected) << "the Ethernet recording differs";
    EXPECT_TRUE(Recordings(ethSerial, '3').empty());
}

TEST_F(Kts, EthernetObjectDropsItsInputWhileTheUsbReaderRecords) {
    const std::string serial = "VARNET_KT1S0003";
    KtsUnit(serial, 1);
    const std::uint8_t ip[] = {10, 0, 0, 3};
    ASSERT_TRUE(hub_->RegisterIpDevice(serial, ip));  // known over Ethernet from an earlier start
    hub_->ScanDevices();
    service::KTS* ethernet = hub_->KtsUnitOf(serial);
    ASSERT_TRUE(ethernet);
    ASSERT_TRUE(Eventually([&] { return ethernet->usbRecords.load(); })) << "the USB reader records (mode 1)";
    FeedCall(serial);
    EXPECT_TRUE(Recordings(serial, '3').empty() && Recordings(serial, '0').empty())
        << "the stream from Ethernet is not recorded a second time";
}

TEST_F(Kts, UnitInEthernetModeIsConfiguredAtOnceAndWatchedAfterItsLoss) {
    const std::string serial = "VARNET_KT1S0004";
    KtsUnit(serial, 2);
    hub_->ScanDevices();
    // The first exchange finds mode 2: one Ethernet object, registered.
    ASSERT_TRUE(Eventually([&] { return hub_->KtsUnitOf(serial) != nullptr; }));
    // The unit sends nothing on USB: the reader pauses 10 s after a 0-byte read.
    ASSERT_TRUE(Eventually([&] { return Count(serial, "reset") >= 1; }));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    // A read-back request ends the pause at once, without the time passing.
    Write("PKService/stoprer" + serial, "x");
    std::thread mailbox([&] { service::KVOWriteThread::HandleCommandFile(*hub_, "stoprer" + serial); });
    mailbox.join();
    ASSERT_TRUE(Eventually([&] { return Count(serial, "write 9 060504030201515545") == 2; }, 5000));
    {
        std::lock_guard lock(hub_->ethListMutex);
        EXPECT_EQ(hub_->ktsUnits.size(), 1u) << "a later read-back with mode 2 adds no object";
        EXPECT_EQ(hub_->ethTable.size(), 1u);
    }
    EXPECT_FALSE(Exists("PKService/stoprer" + serial));

    // Lost: its unit is watched as an Ethernet unit; no power cycle.
    ASSERT_TRUE(Eventually([&] { return Count(serial, "reset") >= 2; }));
    ASSERT_TRUE(server_->Inject(serial, {sim::Fault::Kind::ReadError, 1, 0, 0}));
    ASSERT_TRUE(Eventually([&] {
        clock_.Advance(1000);
        return Count(serial, "close") == 1;
    }));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(hub_->ethListMutex);
        return hub_->watchList.size() == 1 && hub_->watchList[0].serial == serial;
    }));
    EXPECT_EQ(Count(serial, "port disable"), 0);
    EXPECT_EQ(Log().find("Попытка перезагрузить usb порт..."), std::string::npos);
}

TEST_F(Kts, SilentEthernetUnitsCallsAreFinished) {
    const std::string serial = "VARNET_KT1S0005";
    const std::uint8_t ip[] = {10, 0, 0, 5};
    ASSERT_TRUE(hub_->RegisterIpDevice(serial, ip));
    // A call that has begun and then nothing more comes.
    FeedCall(serial, 400);
    ASSERT_EQ(Recordings(serial, '3').size(), 1u);
    {
        std::lock_guard lock(hub_->ethListMutex);
        hub_->watchList.push_back(*shared::IpUnitEntry(serial, ip));
    }
    clock_.Advance(15001);
    hub_->PresencePass();  // not seen for more than 15 s: off line
    ASSERT_TRUE(Eventually([&] { return Recordings(serial, '0').size() == 1; }));
    EXPECT_TRUE(Recordings(serial, '3').empty());
    // Everything that came is in the finished file: about 10600 pairs of
    // channel 21 (400 blocks) less the call's first 32.
    const std::string audio = Audio(Recordings(serial, '0')[0]);
    EXPECT_GT(audio.size(), 21000u);
    EXPECT_TRUE(audio == ExpectedCallAudio().substr(0, audio.size()));
}

TEST_F(Kts, EthernetOnlyUnitIsRecordedAfterARestart) {
    // Known from its register record and a settings file in Ethernet mode;
    // not on USB.
    const std::string serial = "VARNET_KT1S0006";
    PutSerial(shared::RegisterKind::KT, 3, serial);
    shared::DeviceBlock block;
    block.deviceIp = {10, 0, 0, 6};
    block.transferMode = 2;
    const auto bytes = block.Bytes();
    Write("PKManager/" + serial, std::string(bytes.begin(), bytes.end()));
    PutSerial(shared::RegisterKind::KT, 4, "VARNET_KT1S0007");  // in USB mode: not registered
    block.transferMode = 1;
    const auto usbBytes = block.Bytes();
    Write("PKManager/VARNET_KT1S0007", std::string(usbBytes.begin(), usbBytes.end()));
    hub_->firstScan = true;
    hub_->ScanDevices();
    hub_->firstScan = false;
    ASSERT_TRUE(hub_->KtsUnitOf(serial));
    EXPECT_FALSE(hub_->KtsUnitOf("VARNET_KT1S0007"));
    {
        std::lock_guard lock(hub_->ethListMutex);
        ASSERT_EQ(hub_->ethTable.size(), 1u);
        EXPECT_EQ(hub_->ethTable[0].ipv4, (shared::Ipv4Address{10, 0, 0, 6}));
        EXPECT_EQ(hub_->watchList.size(), 1u);
    }
    FeedCall(serial);
    EXPECT_TRUE(Eventually([&] { return Recordings(serial, '0').size() == 1; }));
}
