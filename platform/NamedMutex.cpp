#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Files.h"
#include "shared/InstallPath.h"

namespace platform {
namespace {

// Polling steps: short at first so an uncontended hand-over is quick, then
// longer so a long wait costs little.
constexpr std::uint32_t kFirstStepMs = 1;
constexpr std::uint32_t kLongestStepMs = 10;

}  // namespace

NamedMutex::NamedMutex(std::string name, std::string folder, Clock& clock) : clock_(clock) {
    if (folder.empty()) folder = DefaultFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    validName_ = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    path_ = folder + "/" + name;
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor also releases the lock
    if (waitFd_ >= 0) ::close(waitFd_);
}

namespace {

int OpenWaitMark(const std::string& path) {
    return ::open((path + ".wait").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

bool NamedMutex::OthersWaiting() {
    if (!validName_) return false;
    const int fd = OpenWaitMark(path_);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool waiting = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return waiting;
}

std::string NamedMutex::DefaultFolder() {
    return shared::InstallPath("PKManager/locks");
}

bool NamedMutex::Open() {
    if (fd_ >= 0) return true;
    if (!validName_) return false;
    // flock needs no write access, so programs of other users can share it.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno == ENOENT) {
        MakeFolders(path_.substr(0, path_.rfind('/')));
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd_ >= 0;
}

bool NamedMutex::TryOnce() {
    if (held_) return true;
    if (!Open()) return false;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
    return held_;
}

bool NamedMutex::WaitFor(bool limited, std::uint32_t timeoutMs, std::stop_token stop) {
    if (!Open()) return false;
    const std::uint32_t start = clock_.TickMs();
    std::uint32_t step = kFirstStepMs;
    // The waiter mark goes when the wait ends, however it ends.
    struct Mark {
        int& fd;
        ~Mark() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } mark{waitFd_};
    for (;;) {
        if (TryOnce()) return true;
        if (waitFd_ < 0) waitFd_ = OpenWaitMark(path_);
        // Marked again at each try: a holder looking for waiters may have had it for a moment.
        if (waitFd_ >= 0) ::flock(waitFd_, LOCK_SH | LOCK_NB);
        std::uint32_t sleep = step;
        if (limited) {
            const std::uint32_t waited = TickDiff(clock_.TickMs(), start);
            if (waited >= timeoutMs) return false;
            sleep = std::min(sleep, timeoutMs - waited);
        }
        if (!clock_.SleepFor(sleep, stop)) return false;
        step = std::min(step * 2, kLongestStepMs);
    }
}

bool NamedMutex::Lock(std::stop_token stop) {
    return WaitFor(false, 0, stop);
}

bool NamedMutex::TryLockFor(std::uint32_t timeoutMs, std::stop_token stop) {
    return WaitFor(true, timeoutMs, stop);
}

void NamedMutex::Unlock() {
    if (!held_) return;
    ::flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace platform
