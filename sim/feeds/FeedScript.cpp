#include "sim/feeds/FeedScript.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ServiceHost.h"
#include "platform/Worker.h"
#include "shared/Text.h"
#include "sim/Timeline.h"

namespace sim {

std::optional<std::vector<FeedStep>> ParseFeedScript(std::string_view text, std::string* error) {
    std::vector<FeedStep> steps;
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        FeedStep step{lineNo, {}};
        std::string why;
        if (!Tokenize(line, step.words, why)) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        }
        if (!step.words.empty()) steps.push_back(std::move(step));
        if (end == text.size()) break;
    }
    return steps;
}

bool RunFeedScript(const std::vector<FeedStep>& steps, const FeedStepFn& step, std::stop_token stop,
                   std::string* error, bool* exited) {
    std::uint32_t timeoutMs = 60000;
    auto& clock = platform::RealClock();
    for (const auto& s : steps) {
        if (stop.stop_requested()) return false;
        const auto& w = s.words;
        std::string why;
        long long v = 0;
        bool ok = true;
        if (w[0] == "after" && w.size() == 2 && shared::ParseInt(w[1], v) && v >= 0) {
            if (!clock.SleepFor(static_cast<std::uint32_t>(v), stop)) return false;
        } else if (w[0] == "timeout" && w.size() == 2 && shared::ParseInt(w[1], v) && v >= 0) {
            timeoutMs = static_cast<std::uint32_t>(v);
        } else if (w[0] == "wait" && w.size() == 3 && w[1] == "file") {
            std::uint32_t waited = 0;
            while (!platform::FileExists(w[2])) {
                if (waited >= timeoutMs) {
                    why = "waited " + std::to_string(timeoutMs) + " ms for " + w[2];
                    ok = false;
                    break;
                }
                if (!clock.SleepFor(20, stop)) return false;
                waited += 20;
            }
        } else if (w[0] == "exit" && w.size() == 1) {
            if (exited) *exited = true;
            return true;
        } else {
            ok = step(w, &why);
        }
        if (!ok) {
            if (error) *error = "line " + std::to_string(s.line) + ": " + why;
            return false;
        }
    }
    return true;
}

int RunFeedProgram(const char* program, const std::string& path, const FeedStepFn& step) {
    platform::ServiceHost::BlockStopSignals();
    std::vector<FeedStep> steps;
    if (!path.empty()) {
        const auto text = platform::ReadFile(path);
        std::string error;
        auto parsed = text ? ParseFeedScript(*text, &error) : std::nullopt;
        if (!parsed) {
            std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), text ? error.c_str() : "cannot read");
            return 2;
        }
        steps = std::move(*parsed);
    }
    std::atomic<bool> failed{false};
    platform::Worker script("feed-script", [&](std::stop_token st) {
        std::string error;
        bool exited = false;
        if (!RunFeedScript(steps, step, st, &error, &exited) && !st.stop_requested()) {
            std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), error.c_str());
            failed = true;
            exited = true;
        }
        if (exited) ::kill(::getpid(), SIGTERM);
    });
    platform::ServiceHost::WaitForStopSignal();
    script.Stop();
    return failed ? 1 : 0;
}

}  // namespace sim
