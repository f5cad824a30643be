// Calls on E1 units end to end: the real PKService on a temporary root reads
// simulated KS and KSS units at their full rate (8000 frames a second) and
// records a call into TempData; a KS unit answers a measurement request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/Files.h"
#include "platform/Process.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/E1Stream.h"

namespace fs = std::filesystem;
using shared::KSRecord;
using shared::RegisterKind;
using units_test::Eventually;

namespace {

class E1EndToEnd : public units_test::UnitsFixture {
  protected:
    void TearDown() override {
        platform::EndProcess(service_, 5000);
        UnitsFixture::TearDown();
    }
    std::vector<std::string> Recordings(const std::string& serial) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (shared::SerialOfRecordingName(name) == serial) names.push_back(name);
        }
        return names;
    }
    // The unit's record: its serial, its idle pattern and the names of the
    // channels it records.
    void Prepare(int index, const std::string& serial, std::uint8_t idle1, std::uint8_t idle2,
                 std::initializer_list<int> named) {
        std::vector<shared::FieldWrite> f = {
            shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15),
            shared::FieldWrite::Byte(KSRecord::kIdlePattern1, idle1),
            shared::FieldWrite::Byte(KSRecord::kIdlePattern2, idle2)};
        for (int c : named) f.push_back(shared::FieldWrite::Text(KSRecord::LineName(c - 1), "Линия " + std::to_string(c), 16));
        ASSERT_TRUE(Register(RegisterKind::KS).Write(index, f, shared::Retry::Once()));
    }
    // The unit, told `before` before it is plugged, and the service.
    void StartService(const std::string& serial, const std::string& family,
                      std::initializer_list<std::vector<std::string>> before) {
        sim::UnitSpec unit;
        unit.serial = serial;
        unit.family = family;
        unit.rate = sim::E1Stream::kBytesPerSecond;
        ASSERT_TRUE(server_->AddUnit(unit));
        for (const auto& words : before) ASSERT_TRUE(server_->Say(serial, words));
        ASSERT_TRUE(server_->Plug(serial));
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        ::setenv("PHONARK_USB", ("sim:" + server_->Folder()).c_str(), 1);
        service_ = platform::Spawn((root_ / "PKService/PKService").string());
        ::unsetenv("PHONARK_ROOT");
        ::unsetenv("PHONARK_USB");
        ASSERT_GT(service_, 0);
        ASSERT_TRUE(Eventually([&] { return Count(serial, "open") == 1; }, 20000)) << Log();
    }
    // Waits for the unit's one finished recording and checks its name and
    // header; returns its audio.
    std::string FinishedCall(const std::string& serial, const std::string& channel) {
        EXPECT_TRUE(Eventually(
            [&] {
                for (const auto& n : Recordings(serial))
                    if (n[0] == '0') return true;
                return false;
            },
            40000))
            << Log();
        const auto names = Recordings(serial);
        EXPECT_EQ(names.size(), 1u);
        if (names.empty()) return {};
        const auto name = shared::RecordingFileName::Parse(names[0]);
        EXPECT_TRUE(name && name->state == '0' && name->channel == channel) << names[0];
        const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / names[0]).string());
        const auto header = shared::ParseWavHeader(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(header && header->form == shared::WavHeaderForm::Long46 &&
                    header->format == shared::WavFormat::ALawStereo() && header->dataSize == bytes.size() - 46 &&
                    header->riffSize == header->dataSize + 38);
        return bytes.substr(46);
    }
    // What a call of `ms` with these tones records: from its 319th pair on,
    // and the 1638 idle pairs before the one that ends it.
    static std::string Expected(int ms, int leftHz, int rightHz, std::uint8_t idle1, std::uint8_t idle2) {
        const auto left = sim::E1Tone(leftHz, idle1), right = sim::E1Tone(rightHz, idle2);
        std::string s;
        for (std::size_t i = 318; i < static_cast<std::size_t>(ms) * 8; ++i) {
            s.push_back(static_cast<char>(left[i % left.size()]));
            s.push_back(static_cast<char>(right[i % right.size()]));
        }
        for (int i = 0; i < 1638; ++i) s += {static_cast<char>(idle1), static_cast<char>(idle2)};
        return s;
    }

    pid_t service_ = -1;
};

TEST_F(E1EndToEnd, KsCallOnChannel30IsRecordedWholeAndAMeasurementIsAnswered) {
    const std::string serial = "VARNET_KS100003";
    Prepare(1, serial, 0x54, 0xD5, {30, 2});
    // The frames stand at another rotation in the reader's blocks.
    StartService(serial, "ks", {{"pattern", "84", "213"}, {"slip", "17"}});
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 1).SyncMark() == '+'; }, 20000)) << Log();
    ASSERT_TRUE(server_->Say(serial, {"call", "30", "3000", "1000", "800"}));
    const std::string audio = FinishedCall(serial, "30");
    const std::string expected = Expected(3000, 1000, 800, 0x54, 0xD5);
    EXPECT_EQ(audio.size(), expected.size());
    EXPECT_TRUE(audio == expected) << "the recorded audio differs from what the unit sent";

    // The console asks for the idle pattern; the unit's reader takes the
    // request at its next refresh (every 5 s) and measures for a second.
    const auto req = shared::FieldWrite::Char(KSRecord::kMeasureRequest, '+');
    ASSERT_TRUE(Register(RegisterKind::KS).Write(1, std::span(&req, 1), shared::Retry::Once()));
    const std::string patternFile = (root_ / ("PKManager/1" + serial)).string();
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 1).MeasureRequest() == '-'; }, 20000)) << Log();
    EXPECT_EQ(platform::ReadFile(patternFile), std::optional<std::string>("\x54\xD5"));

    // Without signal the sync mark goes to '-'.
    ASSERT_TRUE(server_->Say(serial, {"signal", "off"}));
    EXPECT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 1).SyncMark() == '-'; }, 20000)) << Log();
}

TEST_F(E1EndToEnd, KssUnitRecordsWithAZeroIdleByte) {
    const std::string serial = "VARNET_KS1S0002";
    Prepare(3, serial, 0x00, 0xD5, {7});
    StartService(serial, "kss", {{"pattern", "0", "213"}});
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KS, 3).SyncMark() == '+'; }, 20000)) << Log();
    ASSERT_TRUE(server_->Say(serial, {"call", "7", "2000", "600", "1200"}));
    const std::string audio = FinishedCall(serial, "7");
    const std::string expected = Expected(2000, 600, 1200, 0x00, 0xD5);
    EXPECT_EQ(audio.size(), expected.size());
    EXPECT_TRUE(audio == expected) << "the recorded audio differs from what the unit sent";
}

}  // namespace
