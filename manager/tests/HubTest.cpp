#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "manager/GetDataTh.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "shared/Text.h"

using namespace manager;
using namespace manager_test;

namespace {

using Clock = std::chrono::steady_clock;

// Rewritten in place, the way a writer without a rename would do it.
void WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

}  // namespace

class HubTest : public RootFixture {};

TEST_F(HubTest, LoadsReloadsOnEveryCompleteWriteAndSwitchesWorkers) {
    Observed observed;
    auto hub = std::make_unique<TForm1>(Root());
    observed.Install(*hub);

    shared::UserSettings s = SampleSettings();
    s.numberSource = kNumbersFromBilling;
    s.daysBeforeDelete = 30;
    WriteData(s);
    hub->FormCreate();
    ASSERT_TRUE(observed.WaitFor("billex start /srv/billex"));
    ASSERT_TRUE(observed.WaitFor("delete start 30 100 /srv/архив"));
    EXPECT_EQ(hub->SnapshotSettings().numberSource, kNumbersFromBilling);
    {
        std::lock_guard lock(hub->mutexGetNum);
        hub->callInfo.Append({"84951234567", "101", "", "CO1", 0, {}});
    }

    // Replaced through a rename: billing stops, CTI starts on an empty table,
    // and the auto-delete thread is started anew with the new limits and root.
    s.numberSource = kNumbersFromCti;
    s.daysBeforeDelete = 60;
    s.archiveRoot = "/srv/новый";
    WriteData(s);
    EXPECT_TRUE(observed.WaitFor("cti start", 1000));
    EXPECT_TRUE(observed.WaitFor("billex stop", 1000));
    EXPECT_TRUE(observed.WaitFor("delete start 60 100 /srv/новый", 1000));
    EXPECT_EQ(hub->SnapshotSettings().archiveRoot, "/srv/новый");
    {
        std::lock_guard lock(hub->mutexGetNum);
        EXPECT_TRUE(hub->callInfo.rows.empty());
    }

    // Rewritten in place: seen when the writer closes the file.
    s.numberSource = 0;
    s.daysBeforeDelete = 0;
    WriteInPlace(Manager("data"), shared::EncodeUserSettings(s, shared::DefaultScrambleKey()));
    EXPECT_TRUE(observed.WaitFor("cti stop", 1000));
    EXPECT_TRUE(observed.WaitFor("delete stop", 1000));

    // Billing once more: a stopped worker is started anew.
    s.numberSource = kNumbersFromBilling;
    WriteData(s);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto e = observed.Events();
            return std::count(e.begin(), e.end(), "billex start /srv/billex") == 2;
        },
        1000));

    const auto t0 = Clock::now();
    hub.reset();  // the orderly stop
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    const auto e = observed.Events();
    EXPECT_EQ(std::count(e.begin(), e.end(), "billex stop"), 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), "cti start"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "delete start 30 100 /srv/архив"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "delete start 60 100 /srv/новый"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "delete stop"), 2);
    // The old worker had stopped before the new one started.
    const auto firstStop = std::find(e.begin(), e.end(), "delete stop");
    EXPECT_LT(firstStop - e.begin(),
              std::find(e.begin(), e.end(), "delete start 60 100 /srv/новый") - e.begin());
}

TEST_F(HubTest, ScramblerKeyComesFromTheRegistry) {
    const shared::ScrambleKey key(22, 0x5C);
    ASSERT_TRUE(platform::Registry(Root() + "registry.ini")
                    .WriteText(shared::kScrambleKeyRegistryKey, shared::kScrambleKeyValue,
                               shared::FormatScrambleKey(key)));
    shared::UserSettings s = SampleSettings();
    s.archiveRoot = "/srv/ключ";
    WriteData(s, key);
    TForm1 hub(Root());
    hub.FormCreate();
    ASSERT_TRUE(WaitUntil([&] { return hub.SnapshotSettings().archiveRoot == "/srv/ключ"; }, 5000));
    EXPECT_EQ(hub.scrambleKey, key);
}

TEST_F(HubTest, ProgramLoadsReloadsAndEndsOnSigterm) {
    shared::UserSettings s = SampleSettings();
    WriteData(s);
    ::setenv("PHONARK_ROOT", Root().c_str(), 1);
    std::string error;
    const pid_t pid = platform::Spawn(PK_MANAGER, {}, &error);
    ::unsetenv("PHONARK_ROOT");
    ASSERT_GT(pid, 0) << error;

    // The first load creates "sql server.ini".
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(Manager("sql server.ini")); }, 10000));
    // A truncated replacement is seen and refused.
    const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
    WriteRaw("data", std::string(bytes.begin(), bytes.begin() + 30));
    EXPECT_TRUE(WaitUntil(
        [&] { return shared::Cp1251ToUtf8(ReadLog()).find("data не загружен") != std::string::npos; }, 1000));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 2000);
    if (!ended) platform::EndProcess(pid, 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
