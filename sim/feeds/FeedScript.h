// Scripts of the billing and CTI simulators: one step per line, its words
// as in the unit simulator's scripts (sim::Tokenize). Steps every script
// knows:
//
//   after <ms>            waits that long (real time)
//   wait file <path>      until the file exists (a test's signal), up to the time-out
//   timeout <ms>          the longest a later wait may take (60000 at first)
//   exit                  ends the script
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct FeedStep {
    int line = 0;
    std::vector<std::string> words;
};

// Nullopt with "line N: why" on a malformed line (an open quote).
std::optional<std::vector<FeedStep>> ParseFeedScript(std::string_view text, std::string* error = nullptr);

// Runs the steps: the common ones here, every other one through `step`
// (false with a reason fails the script). False when the script failed or
// was stopped; `exited` tells that an exit step was reached.
using FeedStepFn = std::function<bool(const std::vector<std::string>& words, std::string* why)>;
bool RunFeedScript(const std::vector<FeedStep>& steps, const FeedStepFn& step, std::stop_token stop,
                   std::string* error, bool* exited = nullptr);

// The program body shared by the simulators: reads the script of `path`
// (none: no steps), runs it on a worker and waits for SIGTERM or SIGINT (or
// an exit step). Returns the exit code: 0, 1 when the script failed, 2 when
// it cannot be read.
int RunFeedProgram(const char* program, const std::string& path, const FeedStepFn& step);

}  // namespace sim
