// Starts PKService of a test root on the simulated units of a unit server
// and waits until it has opened the KT unit.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"

namespace e2e {

// Plugs the KT unit, starts root/PKService/PKService with PHONARK_ROOT and
// PHONARK_USB pointing at the root and the server. Returns its pid, or -1
// (with `error`) when it did not start or never opened the unit in 20 s.
inline pid_t StartRoadService(const std::string& root, sim::UnitServer& server, std::string* error) {
    if (!server.Plug(kKtSerial)) {
        *error = "cannot plug the KT unit";
        return -1;
    }
    ::setenv("PHONARK_ROOT", root.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + server.Folder()).c_str(), 1);
    const pid_t pid = platform::Spawn(root + "/PKService/PKService", {}, error);
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");
    if (pid <= 0) return -1;
    const bool opened = testing_support::Eventually(
        [&] {
            for (const auto& line : server.RecordLines())
                if (line.find(kKtSerial + " open") != std::string::npos) return true;
            return false;
        },
        20000);
    if (!opened) *error = "PKService did not open the KT unit";
    return pid;
}

}  // namespace e2e
