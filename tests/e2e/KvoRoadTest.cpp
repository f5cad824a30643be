// A KVO unit end to end with the real programs on a temporary root: the unit
// forwards a 3 s A-law call with its SIP numbers; PKService records it and
// leaves its note, PKManager files it with the numbers. A settings file
// from the console configures the unit, a read-back file reads it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/KvoParamBlock.h"
#include "shared/RecordTail.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "service/tests/UnitsFixture.h"
#include "sim/KvoStream.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"
#include "tests/e2e/RoadService.h"

namespace fs = std::filesystem;
using testing_support::Eventually;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKvo = "VARNET_KVO00031";

class KvoRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = e2e::MakeRoadRoot("pkkvoroad-");
        const std::string tag = root_.filename().string().substr(10);
        const shared::RegisterFile file(Manager(), shared::RegisterKind::KVO);
        file.CreateIfMissing();
        std::vector<shared::FieldWrite> fields{
            shared::FieldWrite::Text(shared::RegisterCommon::kSerial, kKvo, shared::RegisterCommon::kSerialWidth),
            shared::FieldWrite::Char(file.Layout().namingFlag, '-')};
        for (int slot = 0; slot < 2; ++slot)
            fields.push_back(shared::FieldWrite::Text(file.Layout().LineName(slot), "VoIP " + std::to_string(slot + 1),
                                                      shared::RegisterCommon::kLineNameWidth));
        ASSERT_TRUE(file.Write(0, fields, shared::Retry::Times(20)));
        e2e::RoadOptions options;
        options.archiveRoot = (root_ / "archive").string();
        options.databaseFolder = Manager();
        options.convert = false;  // the archive keeps the recorded A-law
        fs::create_directories(options.archiveRoot);
        ASSERT_TRUE(e2e::WriteRoadSettings(Manager(), options));
        sim::UnitSpec unit;
        unit.serial = kKvo;
        unit.family = "kvo";
        std::string error;
        server_ = e2e::StartUnitServer("pkkvoroadsim-" + tag, unit, &error);
        ASSERT_TRUE(server_) << error;
        ASSERT_TRUE(server_->Plug(kKvo));
    }
    void TearDown() override {
        platform::EndProcess(service_, 10000);
        if (server_) {
            server_->Stop();
            fs::remove_all(server_->Folder());
        }
        fs::remove_all(root_);
    }
    std::string Manager() const { return (root_ / "PKManager").string(); }
    std::string Log(const char* name) {
        return shared::Cp1251ToUtf8(platform::ReadFile(Manager() + "/" + name).value_or(""));
    }
    std::vector<std::string> Writes() {
        std::vector<std::string> out;
        for (const auto& line : server_->RecordLines()) {
            const auto at = line.find(kKvo + " write ");
            if (at != std::string::npos) out.push_back(line.substr(at + kKvo.size() + 1));
        }
        return out;
    }
    std::vector<fs::path> Archived() {
        std::vector<fs::path> out;
        std::error_code ec;
        // Records only: the manager builds each one in a hidden staging folder first.
        for (auto it = fs::recursive_directory_iterator(root_ / "archive", ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename().string().starts_with(".")) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) out.push_back(it->path());
        }
        return out;
    }
    std::optional<std::string> Settings() { return platform::ReadFile(Manager() + "/" + kKvo); }

    fs::path root_;
    std::unique_ptr<sim::UnitServer> server_;
    pid_t service_ = -1;
};

}  // namespace

TEST_F(KvoRoad, CallIsRecordedAndFiledWithItsNumbersAndTheUnitIsConfigured) {
    std::string error;
    service_ = e2e::SpawnService(root_.string(), server_->Folder(), &error);
    ASSERT_GT(service_, 0) << error;
    ASSERT_TRUE(e2e::WaitOpened(*server_, kKvo));
    // The first read-back leaves the 200-byte settings file.
    const auto unitBlock = server_->ConfigOf(kKvo)->kvoBlock;
    const std::string answerFile(unitBlock.begin() + 6, unitBlock.begin() + 206);
    ASSERT_TRUE(Eventually([&] { return Settings() == answerFile; }, 20000)) << Log("PKService.log");

    ASSERT_TRUE(server_->Say(kKvo, {"call", "alaw", "3", "from", "101", "to", "202"}, &error)) << error;
    // Its last second written (the '3' file whole), then finished (its '0'
    // name, or already filed) 3-6 s later.
    Steady::time_point whole{}, finished{};
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& e : platform::ListFolder(Manager() + "/TempData")) {
                if (e.name.find(kKvo) == std::string::npos) continue;
                EXPECT_TRUE(e.name.ends_with(" - 1.wav")) << e.name;
                if (e.name[0] == '3' && whole == Steady::time_point{} &&
                    platform::FileSize(Manager() + "/TempData/" + e.name) == 46 + 48000)
                    whole = Steady::now();
                if (e.name[0] == '0') finished = Steady::now();
            }
            if (finished == Steady::time_point{} && !Archived().empty()) finished = Steady::now();
            return finished != Steady::time_point{};
        },
        30000, 20))
        << Log("PKService.log");
    ASSERT_NE(whole, Steady::time_point{});
    // The call ends by its time-out, never before; the exact 3-6 s window is
    // tested on the virtual clock, here a loaded machine may add seconds.
    EXPECT_GE(finished - whole, std::chrono::milliseconds(2900));
    EXPECT_LE(finished - whole, std::chrono::milliseconds(25000));
    ASSERT_TRUE(Eventually([&] { return Archived().size() == 1; }, 60000)) << Log("PKManager.log");
    const auto bytes = *platform::ReadFile(Archived()[0].string());
    ASSERT_GT(bytes.size(), 46 + shared::kRecordTailSize);
    const std::string audio = bytes.substr(46, bytes.size() - 46 - shared::kRecordTailSize);
    ASSERT_EQ(audio.size(), 48000u);
    for (std::size_t i = 0; i < audio.size(); i += 2) {
        ASSERT_EQ(static_cast<std::uint8_t>(audio[i]), sim::KvoStream::kLeftByte) << i;
        ASSERT_EQ(static_cast<std::uint8_t>(audio[i + 1]), sim::KvoStream::kRightByte) << i;
    }
    EXPECT_EQ(Archived()[0].filename().string().substr(0, 6), "VoIP 1");
    const auto tail = shared::ParseRecordTail(std::string_view(bytes).substr(bytes.size() - shared::kRecordTailSize));
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->extensions), "101");
    EXPECT_EQ(shared::TrimCopy(tail->number), "202");

    // Configured from the console: the 53 bytes, then the query; the file
    // holds the unit's answer, which repeats the new settings.
    auto block = shared::KvoParamBlock::Parse(unitBlock).value();
    block.deviceIp = {10, 7, 7, 7};
    block.transferMode = 3;
    const auto command = shared::KvoCommandContent(block);
    const std::string query = "write 13 00010203040506075155455259";
    std::ofstream(root_ / "PKService" / ("stoprec" + kKvo), std::ios::binary)
        << std::string(command.begin(), command.end());
    ASSERT_TRUE(Eventually([&] { return Writes().size() == 3; }, 20000)) << Log("PKService.log");
    EXPECT_EQ(Writes(), (std::vector<std::string>{query, "write 53 " + units_test::HexOf(std::span(command).first(53)), query}));
    const auto adopted = server_->ConfigOf(kKvo)->kvoBlock;
    const std::string adoptedFile(adopted.begin() + 6, adopted.begin() + 206);
    ASSERT_TRUE(Eventually([&] { return Settings() == adoptedFile; }, 10000));
    EXPECT_EQ(adoptedFile.substr(0, 4), "\x0a\x07\x07\x07");
    EXPECT_EQ(adoptedFile[14], 3);

    // Read back: one more query, the file written again.
    fs::remove(Manager() + "/" + kKvo);
    std::ofstream(root_ / "PKService" / ("stoprer" + kKvo)) << kKvo;
    ASSERT_TRUE(Eventually([&] { return Writes().size() == 4 && Settings() == adoptedFile; }, 20000));
    EXPECT_EQ(Writes().back(), query);
    EXPECT_FALSE(fs::exists(root_ / "PKService" / ("stoprer" + kKvo)));
}
