// Live network tests run inside a private network namespace of their own:
// the test binary starts itself again under `unshare -rn` (a user namespace
// maps the caller to root there, so no real privileges are needed), with only
// the one test selected. Where namespaces cannot be made the test is skipped
// with a message.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Process.h"

namespace testing_support {

inline constexpr const char* kNetNsChild = "PHONARK_NETNS_CHILD";

inline bool InNetNsChild() { return std::getenv(kNetNsChild) != nullptr; }

// This test program's own path (for starting it again).
inline std::string SelfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

inline int RunAndWait(const std::string& path, const std::vector<std::string>& args) {
    const pid_t pid = platform::Spawn(path, args);
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the current test again inside a new network namespace; returns true in
// the child (where the test body goes on), false in the parent after it has
// judged the child's result (or skipped).
#define PHONARK_IN_NETNS()                                                                                  \
    do {                                                                                                    \
        if (!::testing_support::InNetNsChild()) {                                                           \
            if (::testing_support::RunAndWait("/usr/bin/unshare", {"-rn", "/bin/true"}) != 0)               \
                GTEST_SKIP() << "no private network namespace here (unshare -rn failed)";                   \
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();                     \
            const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +     \
                                       info->name();                                                        \
            ::setenv(::testing_support::kNetNsChild, "1", 1);                                               \
            const int rc = ::testing_support::RunAndWait("/usr/bin/unshare", {"-rn", ::testing_support::SelfPath(), filter}); \
            ::unsetenv(::testing_support::kNetNsChild);                                                     \
            EXPECT_EQ(rc, 0) << "the test failed inside its network namespace (its output is above)";       \
            return;                                                                                         \
        }                                                                                                   \
    } while (0)

}  // namespace testing_support
