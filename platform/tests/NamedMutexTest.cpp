#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/tests/Wait.h"
#include "platform/Worker.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pkmutex-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Folder() const { return (dir_ / "locks").string(); }

    fs::path dir_;
};

// A child process that works on the mutex as the parent says, one letter
// per step over two pipes: 'l' lock, 'u' unlock, 't' try once, 'x' exit.
// It answers each step with 'y' or 'n'.
class Peer {
  public:
    Peer(const std::string& name, const std::string& folder) {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            NamedMutex m(name, folder);
            char c;
            while (::read(toChild[0], &c, 1) == 1 && c != 'x') {
                bool ok = true;
                if (c == 'l') ok = m.Lock();
                if (c == 'u') m.Unlock();
                if (c == 't') ok = m.TryLockFor(0);
                const char answer = ok ? 'y' : 'n';
                if (::write(toParent[1], &answer, 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    ~Peer() {
        if (pid_ > 0) {
            Ask('x');
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(in_);
    }
    char Ask(char step) {
        char answer = '?';
        if (::write(out_, &step, 1) != 1 || ::read(in_, &answer, 1) != 1) return '?';
        return answer;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

}  // namespace

TEST_F(NamedMutexTest, TwoProcessesExcludeEachOther) {
    NamedMutex mine("mutexconv", Folder());
    Peer peer("mutexconv", Folder());
    ASSERT_GT(peer.Pid(), 0);

    ASSERT_EQ(peer.Ask('l'), 'y');
    EXPECT_FALSE(mine.TryLockFor(0));
    EXPECT_FALSE(mine.TryLockFor(30));
    EXPECT_FALSE(mine.Held());
    ASSERT_EQ(peer.Ask('u'), 'y');
    ASSERT_TRUE(mine.Lock());
    EXPECT_TRUE(mine.Held());

    EXPECT_EQ(peer.Ask('t'), 'n');
    mine.Unlock();
    EXPECT_EQ(peer.Ask('t'), 'y');
    EXPECT_EQ(peer.Ask('u'), 'y');

    // Another name is another mutex.
    NamedMutex other("muaddtofile", Folder());
    ASSERT_EQ(peer.Ask('l'), 'y');
    EXPECT_TRUE(other.TryLockFor(0));
}

TEST_F(NamedMutexTest, DeadHolderReleasesIt) {
    NamedMutex mine("mutexconv", Folder());
    Peer peer("mutexconv", Folder());
    ASSERT_EQ(peer.Ask('l'), 'y');
    EXPECT_FALSE(mine.TryLockFor(0));
    peer.Kill();
    EXPECT_TRUE(mine.Lock());
}

TEST_F(NamedMutexTest, WaitsWithinOneProcessAndWakeAtStop) {
    VirtualClock clock;
    NamedMutex holder("m", Folder(), clock);
    NamedMutex waiter("m", Folder(), clock);
    ASSERT_TRUE(holder.Lock());

    // A timed wait ends when its time has passed on the clock.
    std::atomic<int> timed{0};
    Worker t("timed", [&](std::stop_token) { timed = waiter.TryLockFor(5000) ? 1 : 2; });
    while (timed == 0) {
        clock.WaitForSleepers(1, 100);
        clock.Advance(10);
    }
    t.Stop();
    EXPECT_EQ(timed.load(), 2);

    // An unlimited wait ends at stop without the mutex ...
    std::atomic<int> unlimited{0};
    Worker u("unlimited", [&](std::stop_token st) { unlimited = waiter.Lock(st) ? 1 : 2; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    u.Stop();
    EXPECT_EQ(unlimited.load(), 2);

    // ... and gets it once the holder lets go.
    unlimited = 0;
    Worker v("unlimited", [&](std::stop_token st) { unlimited = waiter.Lock(st) ? 1 : 2; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    holder.Unlock();
    while (unlimited == 0) {
        clock.WaitForSleepers(1, 100);
        clock.Advance(10);
    }
    v.Stop();
    EXPECT_EQ(unlimited.load(), 1);
    EXPECT_TRUE(waiter.Held());
    EXPECT_FALSE(holder.TryLockFor(0));
}

TEST_F(NamedMutexTest, LockFileLivesUnderItsFolderAndBadNamesAreRefused) {
    NamedMutex m("mutexgetnum", Folder());
    EXPECT_EQ(m.Path(), Folder() + "/mutexgetnum");
    ASSERT_TRUE(m.TryLockFor(0));  // the folder is created on first use
    EXPECT_TRUE(fs::exists(m.Path()));
    for (const char* bad : {"../escape", "a/b", "..", ""}) {
        NamedMutex b(bad, Folder());
        EXPECT_FALSE(b.TryLockFor(0)) << bad;
    }
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
}

TEST_F(NamedMutexTest, AHolderSeesThatAnotherWaits) {
    NamedMutex holder("mutexconv", Folder());
    NamedMutex waiter("mutexconv", Folder());
    ASSERT_TRUE(holder.Lock());
    EXPECT_FALSE(holder.OthersWaiting());
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = waiter.Lock();
        waiter.Unlock();
    });
    EXPECT_TRUE(testing_support::Eventually([&] { return holder.OthersWaiting(); }, 5000, 1));
    holder.Unlock();
    t.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(holder.OthersWaiting());  // the mark goes with the wait
}
