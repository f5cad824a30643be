// PKService of a test root started on the simulated units of a unit server,
// for the end-to-end tests.
#pragma once

#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IndexDb.h"
#include "platform/Process.h"
#include "platform/tests/Wait.h"
#include "service/tests/HubOnRoot.h"
#include "sim/UnitServer.h"
#include "tests/e2e/RoadRoot.h"

namespace e2e {

// A fresh install root for the running test, named `prefix` + pid + test
// name in the temporary folder, with the work folders and copies of
// PKService and PKManager.
inline std::filesystem::path MakeRoadRoot(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    service_support::MakeServiceRoot(root);
    fs::copy_file(PK_SERVICE, root / "PKService/PKService");
    fs::copy_file(PK_MANAGER, root / "PKManager/PKManager");
    return root;
}

// A started unit simulator in the temporary folder (named `prefix` and
// `tag`) with one unit declared, not plugged; nullptr (with `error`) when it
// cannot start.
inline std::unique_ptr<sim::UnitServer> StartUnitServer(const std::string& name, const sim::UnitSpec& unit,
                                                        std::string* error) {
    auto server = std::make_unique<sim::UnitServer>((std::filesystem::temp_directory_path() / name).string());
    if (!server->Start(error) || !server->AddUnit(unit, error)) return nullptr;
    return server;
}

// Every row of table calls in the index of `databaseFolder`.
inline std::vector<platform::CallRow> IndexRows(const std::string& databaseFolder) {
    std::vector<platform::CallRow> rows;
    if (auto db = platform::IndexDb::Open(databaseFolder))
        db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow& r) { rows.push_back(r); });
    return rows;
}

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

// Plugs the KT unit and starts PKService on the simulator; its pid, or -1
// (with `error`) when it did not start or never opened the unit in 20 s.
inline pid_t StartRoadService(const std::string& root, sim::UnitServer& server, std::string* error) {
    if (!server.Plug(kKtSerial)) {
        *error = "cannot plug the KT unit";
        return -1;
    }
    const pid_t pid = SpawnService(root, server.Folder(), error);
    if (pid <= 0) return -1;
    if (!WaitOpened(server, kKtSerial)) *error = "PKService did not open the KT unit";
    return pid;
}

}  // namespace e2e
