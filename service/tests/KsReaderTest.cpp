// The KS reader in a hub on a temporary root, against the in-process unit
// simulator: a read without bytes, and the loss of a unit during a call.
#include <gtest/gtest.h>

#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/E1Stream.h"

namespace fs = std::filesystem;
using shared::KSRecord;
using shared::RegisterKind;
using units_test::Eventually;

namespace {

const std::string kSerial = "VARNET_KS100004";

class KsReader : public units_test::UnitsFixture {
  protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        PutSerial(RegisterKind::KS, 0, kSerial);
        const shared::FieldWrite f[] = {shared::FieldWrite::Byte(KSRecord::kIdlePattern1, 0xD5),
                                        shared::FieldWrite::Byte(KSRecord::kIdlePattern2, 0xD5),
                                        shared::FieldWrite::Text(KSRecord::LineName(4), "Линия 5", 16)};
        ASSERT_TRUE(Register(RegisterKind::KS).Write(0, f, shared::Retry::Once()));
    }
    void Start(std::uint32_t rate) {
        sim::UnitSpec unit;
        unit.serial = kSerial;
        unit.family = "ks";
        unit.rate = rate;
        ASSERT_TRUE(server_->AddUnit(unit));
        ASSERT_TRUE(server_->Plug(kSerial));
        hub_->ScanDevices();
        ASSERT_TRUE(Eventually([&] { return Count(kSerial, "open") == 1; }));
        // The reader's pause before its first read.
        ASSERT_TRUE(clock_.WaitForSleepers(1));
        clock_.Advance(100);
    }
    std::vector<std::string> Recordings(char state) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name[0] == state && shared::SerialOfRecordingName(name) == kSerial) names.push_back(name);
        }
        return names;
    }
};

TEST_F(KsReader, ReadWithoutBytesResetsTheUnitAndMeasuresThePattern) {
    Start(sim::E1Stream::kBytesPerSecond);
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 0).SyncMark() == '+'; }));
    ASSERT_TRUE(server_->Inject(kSerial, {sim::Fault::Kind::ZeroRead, 1, 0, 0}));
    ASSERT_TRUE(Eventually([&] { return Count(kSerial, "reset") == 1; }));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(Record(RegisterKind::KS, 0).SyncMark(), '-');
    EXPECT_NE(Log().find(kSerial + " - Ошибка.0 байт получено.Перезапуск usb..."), std::string::npos) << Log();
    clock_.Advance(14000);
    // The measurement over the 8001 blocks after the pause: the one named
    // channel is idle.
    ASSERT_TRUE(Eventually([&] { return platform::FileExists((root_ / ("PKManager/1" + kSerial)).string()); },
                           30000));
    EXPECT_EQ(platform::ReadFile((root_ / ("PKManager/1" + kSerial)).string()), std::optional<std::string>("\xD5\xD5"));
    EXPECT_EQ(Record(RegisterKind::KS, 0).MeasureRequest(), '-');
    EXPECT_EQ(Record(RegisterKind::KS, 0).SyncMark(), '+');
}

TEST_F(KsReader, LostUnitHandsOverItsCallWithAllItsAudioAndPowerCyclesThePort) {
    Start(64000);  // 1000 frames a second: the first flush comes after 8 s
    ASSERT_TRUE(server_->Say(kSerial, {"call", "5", "20000", "600", "1200"}));
    ASSERT_TRUE(Eventually([&] { return !Recordings('3').empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(server_->Inject(kSerial, {sim::Fault::Kind::ReadError, 1, 0, 0}));
    ASSERT_TRUE(Eventually([&] { return Count(kSerial, "close") == 1; }));

    EXPECT_TRUE(Recordings('3').empty());
    const auto finished = Recordings('0');
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(shared::RecordingFileName::Parse(finished[0])->channel, "5");
    const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / finished[0]).string());
    const auto header =
        shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->dataSize, bytes.size() - 46);
    ASSERT_GT(header->dataSize, 0u) << "what came since the last flush is written before the hand-over";
    const auto left = sim::E1Tone(600, 0xD5), right = sim::E1Tone(1200, 0xD5);
    for (std::size_t i = 0; i + 1 < header->dataSize; i += 2) {
        ASSERT_EQ(static_cast<std::uint8_t>(bytes[46 + i]), left[(318 + i / 2) % 8000]) << i;
        ASSERT_EQ(static_cast<std::uint8_t>(bytes[47 + i]), right[(318 + i / 2) % 8000]) << i;
    }
    const auto rec = Record(RegisterKind::KS, 0);
    EXPECT_EQ(rec.OnlineMark(), '-');
    EXPECT_EQ(rec.SyncMark(), '-');
    EXPECT_NE(Log().find(kSerial + " - Ошибка передачи данных."), std::string::npos) << Log();

    // Still listed: after 5 s its port is switched off for 3 s.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(5000);
    ASSERT_TRUE(Eventually([&] { return Count(kSerial, "port disable") == 1; }));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(3000);
    EXPECT_TRUE(Eventually([&] { return Count(kSerial, "port enable") == 1; }));
    EXPECT_NE(Log().find("Попытка перезагрузить usb порт..."), std::string::npos) << Log();
}

}  // namespace
