// A call on a KT unit, end to end: the unit simulator plays a tone on channel
// 32 of a simulated KT unit, PKService (the real program on a temporary root,
// reading the simulator's units) records it into TempData and finishes the
// file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/Files.h"
#include "platform/Process.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include "sim/KtStream.h"

namespace fs = std::filesystem;
using units_test::Eventually;

namespace {

const std::string kSerial = "VARNET_KT100005";

class KtEndToEnd : public units_test::UnitsFixture {
  protected:
    void TearDown() override {
        platform::EndProcess(service_, 5000);
        UnitsFixture::TearDown();
    }
    // The recordings of the unit in TempData.
    std::vector<std::string> Recordings() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "PKManager/TempData")) {
            const std::string name = e.path().filename().string();
            if (name.find(kSerial) != std::string::npos) names.push_back(name);
        }
        return names;
    }

    pid_t service_ = -1;
};

}  // namespace

TEST_F(KtEndToEnd, CallOnChannel32BecomesOneFinishedRecording) {
    sim::UnitSpec unit;
    unit.serial = kSerial;
    unit.family = "kt";
    unit.rate = 192000;  // the unit's real rate
    ASSERT_TRUE(server_->AddUnit(unit));
    ASSERT_TRUE(server_->Plug(kSerial));

    fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + server_->Folder()).c_str(), 1);
    service_ = platform::Spawn((root_ / "PKService/PKService").string());
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(Eventually([&] { return Count(kSerial, "open") == 1; }, 20000)) << Log();
    ASSERT_TRUE(server_->Say(kSerial, {"call", "32", "3000", "1000", "800"}));

    // The 3 s call, then about 2 s of idle until its end is seen.
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& n : Recordings())
                if (n[0] == '0') return true;
            return false;
        },
        40000))
        << Log();
    EXPECT_TRUE(platform::EndProcess(service_, 5000));
    service_ = -1;

    const auto names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    const auto name = shared::RecordingFileName::Parse(names[0]);
    ASSERT_TRUE(name) << names[0];
    EXPECT_EQ(name->state, '0');
    EXPECT_EQ(name->serial, kSerial);
    EXPECT_EQ(name->channel, "32");

    const auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / names[0]).string());
    const auto header =
        shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->form, shared::WavHeaderForm::Long46);
    EXPECT_EQ(header->format, shared::WavFormat::ALawStereo());
    EXPECT_EQ(header->dataSize, bytes.size() - 46);
    EXPECT_EQ(header->riffSize, header->dataSize + 38);

    // The recording begins with the 33rd pair of the call, when both counters
    // have reached 0, and ends before the 16383rd idle pair, which brings
    // them to the top again.
    const std::string expected = units_test::KtCallAudio(3000);
    const std::string audio = bytes.substr(46);
    EXPECT_EQ(audio.size(), expected.size());
    EXPECT_TRUE(audio == expected) << "the recorded audio differs from what the unit sent";

    // count.txt was made with the default steps.
    EXPECT_EQ(platform::ReadFile((root_ / "PKManager/count.txt").string()),
              std::optional<std::string>("4 2000"));
}
