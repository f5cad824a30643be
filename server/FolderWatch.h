// The watch loop of the server's folder watchers: changes of one folder in
// bursts, the watch set up again when the folder cannot be watched (it is
// tried again every `retryMs`) or is lost, and a call after each (re)start
// so the watcher can look at the folder as it is.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/DirWatcher.h"

namespace server {

struct FolderWatchHandlers {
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
