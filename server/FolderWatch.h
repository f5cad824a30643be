// The watch loop of the server's folder watchers: changes of one folder in
// bursts, the watch set up again when the folder cannot be watched (it is
// tried again every `retryMs`) or is lost, and a call after each (re)start
// so the watcher can look at the folder as it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/DirWatcher.h"

namespace server {

// Set once a watcher's first try to watch its folder is over (whether it
// watches or will try again), so the start-up can wait for it and no change
// made after the start is missed.
class WatchReady {
  public:
    void Set() {
        std::lock_guard lock(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool Wait(int ms) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

struct FolderWatchHandlers {
    WatchReady* ready = nullptr;
    // The watch has been set up: `first` the first time, otherwise after a
    // failure or an overflow (changes may have been lost).
    std::function<void(bool first)> watched;
    // One burst of changes, in the order they happened.
    std::function<void(const std::vector<platform::DirChange>&)> changes;
};

struct FolderWatchTiming {
    int retryMs = 3000;     // a folder that cannot be watched is tried again this often
    int quietMs = 20;       // a burst ends after this long without a change
    int burstMaxMs = 200;   // or after this long
};

// Runs until `stop`. Reports each failure to watch once on standard error.
void RunFolderWatch(const std::string& folder, unsigned events,
                    const FolderWatchTiming& timing, const FolderWatchHandlers& handlers, std::stop_token stop);

}  // namespace server
