// The automatic deletion end to end: the real PKManager on a temporary root
// whose archive and index were made by code, with the first pass moved to a
// second after start through the registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "manager/DeleteFileTh.h"
#include "platform/IndexDb.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/tests/Wait.h"
#include "shared/Text.h"
#include "sim/ArchiveFixture.h"
#include "tests/e2e/RoadRoot.h"

namespace fs = std::filesystem;

namespace {

using testing_support::Eventually;

shared::DateTime Today() {
    return shared::DateTime::FromUnixMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

TEST(AutoDeleteRoad, ManagerRemovesOldDeletableRecordsAndTheirRows) {
    const fs::path root = fs::temp_directory_path() / ("pkautodel-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::string manager = (root / "PKManager").string();
    fs::create_directories(manager + "/TempData");
    e2e::RoadOptions options;
    options.archiveRoot = (root / "archive").string();
    options.databaseFolder = manager;
    shared::UserSettings settings = e2e::RoadSettings(options);
    settings.daysBeforeDelete = 30;
    const auto bytes = shared::EncodeUserSettings(settings, shared::DefaultScrambleKey());
    ASSERT_TRUE(platform::WriteFileAtomic(manager + "/" + shared::kUserSettingsFileName,
                                          std::string(bytes.begin(), bytes.end()), shared::kUserSettingsFileMode));
    ASSERT_TRUE(platform::Registry((root / "registry.ini").string())
                    .WriteNumber(manager::kManagerRegistryKey, manager::kFirstPassDelayValue, 1));

    sim::ArchiveFixture archive(options.archiveRoot, Today());
    sim::FixtureRecord old;
    old.line = "Линия 11";
    old.extensions = {"101", "102"};
    const std::string oldPath = archive.AddRecord(45, old);
    old.time = "100000";
    const std::string secondOld = archive.AddRecord(45, old);
    sim::FixtureRecord kept;
    kept.line = "Линия 12";
    kept.kept = true;
    const std::string keptPath = archive.AddRecord(45, kept);
    const std::string young = archive.AddRecord(10, old);
    ASSERT_TRUE(archive.WriteIndex(manager));

    ::setenv("PHONARK_ROOT", (root.string() + "/").c_str(), 1);
    std::string error;
    const pid_t pid = platform::Spawn(PK_MANAGER, {}, &error);
    ::unsetenv("PHONARK_ROOT");
    ASSERT_GT(pid, 0) << error;

    const std::string logPath = manager + "/PKManager.log";
    auto log = [&] { return shared::Cp1251ToUtf8(platform::ReadFile(logPath).value_or("")); };
    EXPECT_TRUE(Eventually([&] { return log().find("Автоудаление: удалено") != std::string::npos; }, 20000))
        << log();
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_FALSE(fs::exists(secondOld));
    EXPECT_TRUE(fs::exists(keptPath));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_NE(log().find("Автоудаление: удалено записей 2 (2000 байт), оставлено отмеченных 1, "
                         "не удалось удалить 0, удалено папок 0"),
              std::string::npos)
        << log();
    EXPECT_TRUE(Eventually([&] { return fs::exists(manager + "/" + manager::kLastPassFileName); }, 5000));

    std::multiset<std::string> rows;
    auto db = platform::IndexDb::OpenExisting(manager);
    ASSERT_TRUE(db);
    db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) {
        rows.insert(r.co + " " + r.date + " " + r.time + " " + std::to_string(r.iext));
    });
    const std::string day45 = archive.DayName(45), day10 = archive.DayName(10);
    EXPECT_EQ(rows, (std::multiset<std::string>{"Линия 12 " + day45 + " 09:05:07 0",
                                                "Линия 11 " + day10 + " 10:00:00 0",
                                                "Линия 11 " + day10 + " 10:00:01 2"}));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5000);
    if (!ended) platform::EndProcess(pid, 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fs::remove_all(root);
}
