// Call numbers from outside, end to end: PKService records a KT call on the
// line named "101" while the simulated billing program (then the simulated
// CTI source) reports that call, and PKManager files the recording with the
// call's numbers in its trailer and its row of table calls. Switching the
// number source stops the old one: nothing it reports afterwards is used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "shared/ArchiveLayout.h"
#include "shared/RecordTail.h"
#include "shared/ScrambleText.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"
#include "sim/UnitServer.h"
#include "sim/feeds/BillexWriter.h"
#include "sim/feeds/CtiSource.h"
#include "tests/e2e/RoadRoot.h"
#include "tests/e2e/RoadService.h"

namespace fs = std::filesystem;
using testing_support::Eventually;

namespace {

class NumberSources : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pknumbers-" + tag);
        fs::remove_all(root_);
        for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService", "billex", "archive"})
            fs::create_directories(root_ / d);
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
        fs::copy_file(PK_MANAGER, root_ / "PKManager/PKManager");
        ASSERT_TRUE(e2e::RegisterKtUnit(Manager(), e2e::kKtSerial, {"101"}));
        options_.archiveRoot = (root_ / "archive").string();
        options_.databaseFolder = Manager();
        server_ = std::make_unique<sim::UnitServer>((fs::temp_directory_path() / ("pknumsim-" + tag)).string());
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        sim::UnitSpec unit;
        unit.serial = e2e::kKtSerial;
        unit.family = "kt";
        unit.rate = 192000;
        ASSERT_TRUE(server_->AddUnit(unit));
    }
    void TearDown() override {
        for (const pid_t p : sims_) platform::EndProcess(p, 2000);
        platform::EndProcess(service_, 10000);
        server_->Stop();
        fs::remove_all(server_->Folder());
        fs::remove_all(root_);
    }

    std::string Root() const { return root_.string() + "/"; }
    std::string Manager() const { return (root_ / "PKManager").string(); }
    std::string Billex() const { return (root_ / "billex").string(); }

    void WriteSettings(int numberSource) {
        auto s = e2e::RoadSettings(options_);
        s.numberSource = numberSource;
        s.billexFolder = Billex();
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/" + shared::kUserSettingsFileName,
                                              std::string(bytes.begin(), bytes.end()), shared::kUserSettingsFileMode));
    }
    void StartService() {
        std::string error;
        service_ = e2e::StartRoadService(root_.string(), *server_, &error);
        ASSERT_GT(service_, 0) << error;
        ASSERT_TRUE(error.empty()) << error;
    }
    void StartSim(const char* program, const std::vector<std::string>& args, const std::string& script) {
        const std::string path = (root_ / (std::string(program) + ".script")).string();
        ASSERT_TRUE(platform::WriteFileAtomic(path, script));
        auto all = args;
        all.insert(all.end(), {"--script", path});
        const pid_t pid = platform::Spawn(program == std::string("billex") ? PK_BILLEXSIM : PK_CTISIM, all);
        ASSERT_GT(pid, 0);
        sims_.push_back(pid);
    }
    // A call of `ms` on the line "101" (channel 11); returns once it records.
    void CallOn101(int ms) {
        ASSERT_TRUE(server_->Say(e2e::kKtSerial, {"call", "11", std::to_string(ms), "1000", "800"}));
        ASSERT_TRUE(Eventually(
            [&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(Manager() + "/TempData", ec))
                    if (e.path().filename().string().starts_with("3")) return true;
                return false;
            },
            20000));
    }
    std::vector<platform::CallRow> Rows() {
        std::vector<platform::CallRow> rows;
        if (auto db = platform::IndexDb::Open(Manager()))
            db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) { rows.push_back(r); });
        return rows;
    }
    // The trailer of the archived record that starts at `time` (hh:mm:ss).
    std::optional<shared::RecordTail> TailOf(const platform::CallRow& row) {
        std::string name = row.time;
        std::erase(name, ':');
        const auto bytes = platform::ReadFile(options_.archiveRoot + "/VoiceData/" + row.date + "/101" + name + ".wav");
        if (!bytes || bytes->size() < shared::kRecordTailSize) return std::nullopt;
        return shared::ParseRecordTail(std::string_view(*bytes).substr(bytes->size() - shared::kRecordTailSize));
    }
    std::string Log() { return shared::Cp1251ToUtf8(platform::ReadFile(Manager() + "/PKManager.log").value_or("")); }

    fs::path root_;
    e2e::RoadOptions options_;
    std::unique_ptr<sim::UnitServer> server_;
    pid_t service_ = -1;
    std::vector<pid_t> sims_;
};

}  // namespace

TEST_F(NumberSources, TheBillingProgramAndThenTheCtiSourceNumberTheCallOnLine101) {
    // Billing: the table exists (empty) before PKManager starts; the call's
    // record is added while the call runs.
    const std::string go = Root() + "go-billing";
    StartSim("billex", {"--folder", Billex()},
             "create 0\nwait file " + go + "\nappend 9 101 89161234567 in 84951234567\nexit\n");
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(Billex() + "/Calls.dbf"); }, 10000));
    WriteSettings(1);
    StartService();
    // The import takes the table as it stands when it starts: the call's
    // record comes after that.
    ASSERT_TRUE(Eventually([&] { return Log().find(" Старт BillexTh ") != std::string::npos; }, 20000));
    CallOn101(4000);
    ASSERT_TRUE(platform::TouchFile(go));
    ASSERT_TRUE(Eventually([&] { return Rows().size() == 1; }, 60000)) << Log();
    auto rows = Rows();
    EXPECT_EQ(rows[0].co, "101");
    EXPECT_EQ(rows[0].ext, "101");
    EXPECT_EQ(rows[0].number, "89161234567");
    EXPECT_EQ(rows[0].callerId, "84951234567");
    auto tail = TailOf(rows[0]);
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->number), "89161234567");
    EXPECT_EQ(shared::TrimCopy(tail->callerId), "84951234567");
    EXPECT_EQ(shared::TrimCopy(tail->extensions), "101");

    // CTI: once the CTI reader runs (it takes the probe file), the billing
    // import has stopped, and what the billing program adds is not used.
    WriteSettings(3);
    sim::CtiSource probe({Root() + "PKService"}, 1);
    ASSERT_TRUE(probe.Event(shared::CtiEventKind::State, {"probe"}));
    ASSERT_TRUE(Eventually([&] { return !platform::FileExists(Root() + "PKService/sta00000001"); }, 20000));
    StartSim("cti", {"--root", Root()},
             "wait file " + Root() + "go-cti\nincoming 7 12 101 84957654321\nafter 1500\nend 7\nexit\n");
    CallOn101(5000);
    ASSERT_TRUE(platform::TouchFile(Root() + "go-cti"));
    sim::BillexWriter late(Billex());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // after the CTI call's end
    ASSERT_TRUE(late.Append({sim::SampleBillingRecord(77, "12", "101", "BILLINGLATE", false)}));
    ASSERT_TRUE(late.AppendPbxLine({{}, "101", "LATE", "", 1}));
    ASSERT_TRUE(Eventually([&] { return Rows().size() == 2; }, 60000)) << Log();
    rows = Rows();
    EXPECT_EQ(rows[1].ext, "101");
    EXPECT_EQ(rows[1].number, "incoming");
    EXPECT_EQ(rows[1].callerId, "84957654321");
    tail = TailOf(rows[1]);
    ASSERT_TRUE(tail);
    EXPECT_EQ(shared::TrimCopy(tail->number), "incoming");
    EXPECT_EQ(shared::TrimCopy(tail->callerId), "84957654321");
    EXPECT_EQ(Log().find(" LATE 101"), std::string::npos) << "the stopped billing import read nothing more";
}
