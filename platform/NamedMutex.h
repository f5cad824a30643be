// A mutex shared by the programs of one installation, known by its name
// ("mutexconv", "muaddtofile", ...): an exclusive flock on the file
// PKManager/locks/<name> under the install root. The kernel releases it when
// its holder ends, however it ends, so a crashed holder never blocks the
// others. Two NamedMutex objects of one name exclude each other within one
// process too.
//
// Waits poll the lock a few milliseconds apart through the Clock, so they
// wake at stop and tests can drive timed waits with a VirtualClock.
#pragma once

#include <stop_token>
#include <string>

#include "platform/Clock.h"

namespace platform {

class NamedMutex {
  public:
    // The lock file is `folder`/`name`; an empty folder means
    // DefaultFolder(). The folder is created when it is missing. A name with
    // "/" (or "." or "..") is refused: every wait on it fails.
    explicit NamedMutex(std::string name, std::string folder = {}, Clock& clock = RealClock());
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // InstallPath("PKManager/locks").
    static std::string DefaultFolder();

    // Waits without a time limit. False only when `stop` was requested (or
    // the lock file cannot be opened) before the mutex was had.
    bool Lock(std::stop_token stop = {});
    // Waits up to `timeoutMs` (0: one try). False when the time ran out.
    bool TryLockFor(std::uint32_t timeoutMs, std::stop_token stop = {});
    void Unlock();
    bool Held() const { return held_; }
    // True while another holder of this name waits for it (in any program):
    // a waiter marks itself with a shared lock on `<name>.wait` for as long
    // as it waits. A holder that takes the mutex again and again looks here
    // and lets the waiter in first.
    bool OthersWaiting();

    const std::string& Path() const { return path_; }

  private:
    bool Open();
    bool TryOnce();
    bool WaitFor(bool limited, std::uint32_t timeoutMs, std::stop_token stop);

    std::string path_;
    Clock& clock_;
    int fd_ = -1;
    int waitFd_ = -1;  // the waiter mark, while this one waits
    bool held_ = false;
    bool validName_ = false;
};

// Holds a NamedMutex for a scope (unlimited wait).
class NamedMutexLock {
  public:
    explicit NamedMutexLock(NamedMutex& m, std::stop_token stop = {}) : m_(m), owns_(m.Lock(stop)) {}
    ~NamedMutexLock() {
        if (owns_) m_.Unlock();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;
    bool Owns() const { return owns_; }

  private:
    NamedMutex& m_;
    bool owns_;
};

}  // namespace platform
