#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/TextLog.h"
#include "platform/Worker.h"
#include "platform/tests/StandIn.h"
#include "platform/tests/Wait.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& tag) {
    auto d = fs::temp_directory_path() / ("pkplat-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(VirtualClockTest, SleepersWakeWhenTimePassesOrAtStop) {
    VirtualClock clock(1'000'000, 0xFFFFFF00u);
    std::atomic<int> woke{0};
    Worker sleeper("sleeper", [&](std::stop_token st) {
        if (clock.SleepFor(1000, st)) woke = 1;
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(999);
    EXPECT_EQ(woke.load(), 0);
    clock.Advance(1);
    sleeper.Stop();
    EXPECT_EQ(woke.load(), 1);
    // The tick wraps at 2^32; differences stay right across the wrap.
    EXPECT_EQ(TickDiff(clock.TickMs(), 0xFFFFFF00u), 1000u);
    EXPECT_LT(clock.TickMs(), 0xFFFFFF00u);
    EXPECT_EQ(clock.UnixMs(), 1'001'000);

    Worker stopped("stopped", [&](std::stop_token st) { woke = clock.SleepFor(60'000, st) ? 2 : 3; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    stopped.Stop();
    EXPECT_EQ(woke.load(), 3);
}

TEST(ClockTest, WakeupEndsASleepOnEitherClock) {
    VirtualClock virtualClock;
    for (Clock* clock : {static_cast<Clock*>(&virtualClock), &RealClock()}) {
        Wakeup wakeup;
        std::atomic<int> woke{0};
        Worker sleeper("sleeper", [&](std::stop_token st) { woke = clock->SleepFor(600'000, st, wakeup) ? 1 : 2; });
        if (clock == &virtualClock) {
            ASSERT_TRUE(virtualClock.WaitForSleepers(1));
        }
        wakeup.Wake();
        ASSERT_TRUE(testing_support::Eventually([&] { return woke != 0; }, 5000));
        EXPECT_EQ(woke.load(), 1);
        // Woken stays set until cleared: the next sleep returns at once.
        EXPECT_TRUE(clock->SleepFor(600'000, {}, wakeup));
        wakeup.Clear();
        Worker stopped("stopped", [&](std::stop_token st) { woke = clock->SleepFor(600'000, st, wakeup) ? 1 : 2; });
        if (clock == &virtualClock) {
            ASSERT_TRUE(virtualClock.WaitForSleepers(1));
        }
        stopped.Stop();
        EXPECT_EQ(woke.load(), 2);
    }
    // Time passing still ends the sleep.
    Wakeup idle;
    std::atomic<bool> done{false};
    Worker timed("timed", [&](std::stop_token st) { done = virtualClock.SleepFor(1000, st, idle); });
    ASSERT_TRUE(virtualClock.WaitForSleepers(1));
    virtualClock.Advance(1000);
    timed.Stop();
    EXPECT_TRUE(done);
}

TEST(WorkerTest, RealSleepWakesAtStopAndRegistryReaps) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        Worker w("long", [](std::stop_token st) { RealClock().SleepFor(60'000, st); });
    }  // destructor stops and joins
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    WorkerRegistry reg;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) reg.Spawn("short", [&](std::stop_token) { ++ran; });
    reg.Spawn("waits", [](std::stop_token st) { RealClock().SleepFor(60'000, st); });
    for (int i = 0; i < 500 && reg.Reap() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(reg.Reap(), 1u);
    reg.StopAll();
    EXPECT_EQ(reg.Reap(), 0u);
    EXPECT_EQ(ran.load(), 5);
}

TEST(ProcessTest, SpawnEndAndFindByExecutable) {
    const auto dir = TempDir("proc");
    const auto polite = dir / "PKCti";
    const auto stubborn = dir / "sub" / "PKCti";
    testing_support::PlaceStandIn(polite);
    testing_support::PlaceStandIn(stubborn, /*ignoreTerm=*/true);

    const pid_t a = Spawn(polite.string());
    const pid_t b = Spawn(stubborn.string());
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(testing_support::StandInPid(polite), a);
    ASSERT_EQ(testing_support::StandInPid(stubborn), b);

    auto found = FindByFileName("PKCti");
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](auto& p) { return p.pid == a && p.executable == polite; }));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](auto& p) { return p.pid == b; }));
    EXPECT_EQ(ExecutableOf(a), polite.string());

    EXPECT_TRUE(EndProcess(a, 3000));
    EXPECT_NE(testing_support::StandInEvents(polite).find("terminated"), std::string::npos);
    // SIGTERM is ignored: the bounded wait ends in SIGKILL.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(EndProcess(b, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(IsRunning(a));
    EXPECT_FALSE(IsRunning(b));
    EXPECT_TRUE(EndProcess(a, 100)) << "an ended process is no error";

    std::string error;
    EXPECT_EQ(Spawn((dir / "missing").string(), {}, &error), -1);
    EXPECT_FALSE(error.empty());
    fs::remove_all(dir);
}

TEST(TextLogTest, LinesAreCp1251WithCrLfAndOpensAreRetried) {
    const auto dir = TempDir("log");
    const std::string path = (dir / "PKService.log").string();
    ASSERT_TRUE(AppendLogLine(path, "05.03.2024 09:07:02 VARNET_KT100005 - Устройство отключено",
                              shared::Retry::Once()));
    ASSERT_TRUE(AppendLogLine(path, "second", shared::Retry::Once()));
    EXPECT_EQ(*ReadFile(path),
              "05.03.2024 09:07:02 VARNET_KT100005 - \xd3\xf1\xf2\xf0\xee\xe9\xf1\xf2\xe2\xee \xee\xf2\xea\xeb\xfe"
              "\xf7\xe5\xed\xee\r\nsecond\r\n");

    int sleeps = 0;
    shared::Retry counted{100, 10, [&](int ms) {
                              EXPECT_EQ(ms, 10);
                              ++sleeps;
                          }};
    EXPECT_FALSE(AppendLogLine((dir / "no" / "such" / "x.log").string(), "dropped", counted));
    EXPECT_EQ(sleeps, 99);
    fs::remove_all(dir);
}

TEST(FilesTest, RenameNeverReplacesAndAtomicWrite) {
    const auto dir = TempDir("files");
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    std::ofstream(a) << "A";
    std::ofstream(b) << "B";
    EXPECT_FALSE(RenameNoReplace(a, b));
    EXPECT_EQ(*ReadFile(b), "B");
    RemoveFile(b);
    EXPECT_TRUE(RenameNoReplace(a, b));
    EXPECT_EQ(*ReadFile(b), "A");
    EXPECT_FALSE(RenameNoReplace(a, b)) << "source gone";

    ASSERT_TRUE(WriteFileAtomic(b, "whole", 0600));
    EXPECT_EQ(*ReadFile(b), "whole");
    EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ListFolder(dir.string()).size(), 1u) << "no temporary file left";
    fs::remove_all(dir);
}

TEST(FilesTest, ReadErrorIsNoEmptyFile) {
    const auto dir = TempDir("readerr");
    EXPECT_FALSE(ReadFile(dir.string())) << "a folder opens but cannot be read";
    EXPECT_FALSE(ReadFile((dir / "missing").string()));
    fs::remove_all(dir);
}
