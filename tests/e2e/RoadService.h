// PKService of a test root started on the simulated units of a unit server,
// for the end-to-end tests.
#pragma once

#include <sys/types.h>
#include <stdlib.h>

#include <string>

#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "sim/UnitServer.h"

namespace e2e {

// Starts <root>/PKService/PKService with the root and the simulator's
// folder in its environment; -1 (with `error`) when it cannot be started.
inline pid_t SpawnService(const std::string& root, const std::string& simFolder, std::string* error) {
    ::setenv("PHONARK_ROOT", root.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + simFolder).c_str(), 1);
    const pid_t pid = platform::Spawn(root + "/PKService/PKService", {}, error);
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");
    return pid;
}

// True once the simulator has recorded the unit opened (within 20 s).
inline bool WaitOpened(const sim::UnitServer& server, const std::string& serial) {
    return testing_support::Eventually(
        [&] {
            for (const auto& line : server.RecordLines())
                if (line.find(serial + " open") != std::string::npos) return true;
            return false;
        },
        20000);
}

}  // namespace e2e
