#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/tests/StandIn.h"
#include "platform/tests/Wait.h"
#include "service/WorkFolder.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "shared/WavHeader.h"

namespace fs = std::filesystem;
using testing_support::PlaceStandIn;
using testing_support::StandInEvents;
using testing_support::StandInPid;

namespace {

const std::string kRecording = "305.03.2024 09 07 02 VARNET_KT100005 - 32.wav";
const std::string kFinished = "005.03.2024 09 07 02 VARNET_KT100005 - 32.wav";
const std::string kSegment = "105.03.2024 09 08 00 VARNET_KT100005 - 32.wav";

class FixtureRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkroot-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* d : {"PKManager/TempData/sub", "PKHttpServer/res", "PKService"})
            fs::create_directories(root_ / d);
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const fs::path& rel, const std::string& bytes) {
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    // A recording cut short: header written with a zero data size, audio after it.
    void WriteUnfinishedRecording(const fs::path& rel, std::size_t audio) {
        auto h = shared::MakeWavHeader(shared::WavHeaderForm::Long46, shared::WavFormat::ALawStereo(), 0);
        Write(rel, std::string(h.begin(), h.end()) + std::string(audio, '\xd5'));
    }
    bool Exists(const fs::path& rel) { return fs::exists(root_ / rel); }

    fs::path root_;
};

}  // namespace

TEST_F(FixtureRoot, WorkFolderSweepKeepsEveryRecordingAndRemovesTheRest) {
    WriteUnfinishedRecording(fs::path("PKManager/TempData") / kRecording, 1600);
    Write(fs::path("PKManager/TempData") / ("0" + kFinished.substr(1, 19) + " VARNET_KM100001 - 1.wav"), "done");
    Write(fs::path("PKManager/TempData") / kSegment, "segment");
    Write("PKManager/TempData/play7", "notice");
    Write("PKManager/TempData/x.tm", "short name");  // 4 characters: stays
    Write("PKManager/TempData/sub/inner", "in a subfolder");

    std::vector<std::string> log;
    const auto r = service::SweepWorkFolder((root_ / "PKManager/TempData").string(),
                                            [&](std::string_view l) { log.emplace_back(l); });
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.kept, 2);
    EXPECT_EQ(r.removed, 1);
    EXPECT_FALSE(Exists(fs::path("PKManager/TempData") / kRecording));
    ASSERT_TRUE(Exists(fs::path("PKManager/TempData") / kFinished));
    EXPECT_TRUE(Exists(fs::path("PKManager/TempData") / kSegment));
    EXPECT_FALSE(Exists("PKManager/TempData/play7"));
    EXPECT_TRUE(Exists("PKManager/TempData/x.tm"));
    EXPECT_TRUE(Exists("PKManager/TempData/sub/inner"));
    ASSERT_FALSE(log.empty());

    // The handed-over recording's header now tells its real length.
    auto bytes = *platform::ReadFile((root_ / "PKManager/TempData" / kFinished).string());
    auto h = shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataSize, 1600u);
    EXPECT_EQ(bytes.size(), 1646u);
}

TEST_F(FixtureRoot, ProgramFoldersKeepOnlyTheSuitesPrograms) {
    for (const char* f : {"PKHttp", "PKCti", "pkhttp", "PKHttp.exe", "numberkmVARNET_KM1000011", "ab"})
        Write(fs::path("PKHttpServer") / f, "x");
    const auto r = service::CleanFolder((root_ / "PKHttpServer").string(), {"PKHttp", "PKCti"});
    EXPECT_EQ(r.removed, 3);
    EXPECT_TRUE(Exists("PKHttpServer/PKHttp"));
    EXPECT_TRUE(Exists("PKHttpServer/PKCti"));
    EXPECT_TRUE(Exists("PKHttpServer/ab"));
    EXPECT_FALSE(Exists("PKHttpServer/pkhttp")) << "the comparison is case-sensitive";
    EXPECT_FALSE(Exists("PKHttpServer/PKHttp.exe"));
    EXPECT_TRUE(Exists("PKHttpServer/res")) << "folders are never touched";
}

// The real PKService on a temporary root: it prepares the root, starts the
// programs standing at their paths and, on SIGTERM, ends them and itself.
TEST_F(FixtureRoot, ServiceStartsAndStopsTheSuite) {
    const fs::path manager = root_ / "PKManager/PKManager";
    const fs::path http = root_ / "PKHttpServer/PKHttp";
    const fs::path cti = root_ / "PKHttpServer/PKCti";
    const fs::path ctiLower = root_ / "PKHttpServer/sub/pkcti";
    const fs::path foreignCti = root_.string() + "-other/PKCti";
    PlaceStandIn(manager);
    PlaceStandIn(http, /*ignoreTerm=*/true);  // must be killed after the bounded wait
    PlaceStandIn(cti);
    PlaceStandIn(ctiLower);
    PlaceStandIn(foreignCti);
    const pid_t ctiPid = platform::Spawn(cti.string());
    const pid_t lowerPid = platform::Spawn(ctiLower.string());
    const pid_t foreignPid = platform::Spawn(foreignCti.string());
    ASSERT_GT(StandInPid(cti), 0);
    ASSERT_GT(StandInPid(ctiLower), 0);
    ASSERT_GT(StandInPid(foreignCti), 0);

    WriteUnfinishedRecording(fs::path("PKManager/TempData") / kRecording, 320);
    Write("PKManager/restart", "");
    Write("PKManager/ondata", "consoles");
    Write("PKService/stoprecVARNET_KT100005", "command");
    // A registered unit shown on line by the last run.
    fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
    shared::RegisterFile kt((root_ / "PKManager").string(), shared::RegisterKind::KT);
    ASSERT_TRUE(kt.CreateIfMissing());
    ASSERT_EQ(kt.RegisterUsbUnit("VARNET_KT100005", shared::Retry::Once()), 0);

    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    const pid_t svc = platform::Spawn((root_ / "PKService/PKService").string());
    ::unsetenv("PHONARK_ROOT");
    ASSERT_GT(svc, 0);
    const pid_t managerPid = StandInPid(manager);
    const pid_t httpPid = StandInPid(http);
    ASSERT_GT(managerPid, 0);
    ASSERT_GT(httpPid, 0);

    EXPECT_FALSE(Exists("PKManager/restart"));
    EXPECT_FALSE(Exists("PKManager/ondata"));
    EXPECT_FALSE(Exists("PKService/stoprecVARNET_KT100005"));
    EXPECT_TRUE(Exists("PKService/PKService"));
    EXPECT_TRUE(Exists(fs::path("PKManager/TempData") / kFinished));
    for (const char* f : {"KVO", "KM", "KS"}) EXPECT_TRUE(Exists(fs::path("PKManager") / f)) << f;
    EXPECT_EQ(kt.Read(0)->OnlineMark(), '-') << "every unit is off line until seen again";

    const auto t0 = std::chrono::steady_clock::now();
    ::kill(svc, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(svc, &status, 0), svc);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    EXPECT_FALSE(platform::IsRunning(managerPid));
    EXPECT_NE(StandInEvents(manager).find("terminated"), std::string::npos) << "ended by SIGTERM";
    EXPECT_FALSE(platform::IsRunning(httpPid));
    EXPECT_EQ(StandInEvents(http).find("terminated"), std::string::npos) << "killed after the bounded wait";
    // PKCti of this root ends; other names and other installations stay.
    ::waitpid(ctiPid, &status, 0);
    EXPECT_NE(StandInEvents(cti).find("terminated"), std::string::npos);
    EXPECT_TRUE(platform::IsRunning(lowerPid));
    EXPECT_TRUE(platform::IsRunning(foreignPid));
    platform::EndProcess(lowerPid, 2000);
    platform::EndProcess(foreignPid, 2000);
    fs::remove_all(foreignCti.parent_path());
    EXPECT_TRUE(Exists(fs::path("PKManager/TempData") / kFinished)) << "stopping never deletes recordings";
}

// A PKManager and a PKHttp of this root left running by a run that was
// killed are ended before the new ones start; those of another root stay.
TEST_F(FixtureRoot, StartEndsThisRootsProgramsLeftByAnEarlierRun) {
    const fs::path manager = root_ / "PKManager/PKManager";
    const fs::path http = root_ / "PKHttpServer/PKHttp";
    const fs::path foreign = root_.string() + "-other/PKManager/PKManager";
    for (const auto& p : {manager, http, foreign}) PlaceStandIn(p);
    fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
    const pid_t oldManager = platform::Spawn(manager.string());
    const pid_t oldHttp = platform::Spawn(http.string());
    const pid_t foreignPid = platform::Spawn(foreign.string());
    ASSERT_EQ(StandInPid(manager), oldManager);
    ASSERT_EQ(StandInPid(http), oldHttp);
    ASSERT_EQ(StandInPid(foreign), foreignPid);
    for (const auto& p : {manager, http}) fs::remove(testing_support::StandInNotes(p) + ".pid");

    ::setenv("PHONARK_ROOT", root_.c_str(), 1);
    const pid_t svc = platform::Spawn((root_ / "PKService/PKService").string());
    ::unsetenv("PHONARK_ROOT");
    ASSERT_GT(svc, 0);
    const pid_t newManager = StandInPid(manager, 10000);
    const pid_t newHttp = StandInPid(http, 10000);
    EXPECT_GT(newManager, 0);
    EXPECT_GT(newHttp, 0);
    int status = 0;
    // The old ones were ended (and are reaped here, being this test's children).
    for (const pid_t old : {oldManager, oldHttp}) {
        const bool ended =
            testing_support::Eventually([&] { return ::waitpid(old, &status, WNOHANG) == old; }, 10000, 10);
        EXPECT_TRUE(ended) << old;
        if (!ended) platform::EndProcess(old, 1000);
    }
    EXPECT_NE(newManager, oldManager);
    EXPECT_TRUE(platform::IsRunning(newManager));
    EXPECT_TRUE(platform::IsRunning(foreignPid));
    const auto log = platform::ReadFile((root_ / "PKManager/PKService.log").string()).value_or("");
    EXPECT_NE(shared::Cp1251ToUtf8(log).find("Завершён PKManager, оставшийся от прежнего запуска"),
              std::string::npos);

    ::kill(svc, SIGTERM);
    ASSERT_EQ(::waitpid(svc, &status, 0), svc);
    EXPECT_FALSE(platform::IsRunning(newManager));
    platform::EndProcess(foreignPid, 2000);
    fs::remove_all(fs::path(root_.string() + "-other"));
}
