#include "server/FolderWatch.h"

#include <chrono>

#include "platform/Clock.h"
#include "platform/TextLog.h"

namespace server {

namespace {
// The retry waits are real time (like a socket's time-outs), so a watcher
// waiting for its folder never shows among the sleepers of a test's clock.
void Pause(int ms, std::stop_token stop) { platform::RealClock().SleepFor(static_cast<std::uint32_t>(ms), stop); }
}  // namespace

void RunFolderWatch(const std::string& folder, unsigned events,
                    const FolderWatchTiming& timing, const FolderWatchHandlers& handlers, std::stop_token stop) {
    bool first = true;
    bool complained = false;
    while (!stop.stop_requested()) {
        platform::DirWatcher watcher(folder, events);
        if (handlers.ready) handlers.ready->Set();
        if (!watcher.Ok()) {
            if (!complained) platform::Diag(watcher.Error() + "; trying again every " +
                                            std::to_string(timing.retryMs) + " ms");
            complained = true;
            Pause(timing.retryMs, stop);
            continue;
        }
        if (complained) platform::Diag("watching " + folder + " again");
        complained = false;
        if (handlers.watched) handlers.watched(first);
        first = false;
        bool lost = false;
        while (!stop.stop_requested() && !lost) {
            auto burst = watcher.Wait(stop, -1);
            if (burst.empty()) continue;
            // Gather the rest of the burst, so one change of many files is
            // handled once.
            using Steady = std::chrono::steady_clock;
            const auto until = Steady::now() + std::chrono::milliseconds(timing.burstMaxMs);
            while (!stop.stop_requested() && Steady::now() < until) {
                auto more = watcher.Wait(stop, timing.quietMs);
                if (more.empty()) break;
                burst.insert(burst.end(), more.begin(), more.end());
            }
            bool overflow = false;
            std::vector<platform::DirChange> named;
            for (auto& c : burst) {
                if (c.kind == platform::DirChangeKind::Overflow) overflow = true;
                else if (c.kind == platform::DirChangeKind::Lost) lost = true;
                else named.push_back(std::move(c));
            }
            if (!named.empty() && handlers.changes) handlers.changes(named);
            if (overflow && !lost && handlers.watched) handlers.watched(false);
        }
        if (lost && !stop.stop_requested()) {
            platform::Diag("the watch of " + folder + " was lost; setting it up again");
            Pause(timing.retryMs, stop);
        }
    }
}

}  // namespace server
