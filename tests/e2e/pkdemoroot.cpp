// pkdemoroot: prepares an installed root for the demo.
//
//   pkdemoroot <root>
//
// Writes <root>/PKManager/data (archive and index database in the manager
// folder, every call recorded, stereo calls converted to IMA ADPCM) and
// registers the simulated KT and KM units with a name for each line. The file holds
// no user: the demo creates its administrator with PKHttp --create-admin.
#include <cstdio>
#include <string>

#include "tests/e2e/RoadRoot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pkdemoroot <root>\n");
        return 2;
    }
    const std::string manager = std::string(argv[1]) + "/PKManager";
    if (!platform::MakeFolders(manager)) {
        std::fprintf(stderr, "pkdemoroot: cannot create %s\n", manager.c_str());
        return 1;
    }
    e2e::RoadOptions options;
    options.archiveRoot = manager;
    options.databaseFolder = manager;
    options.withAdmin = false;
    if (!e2e::WriteRoadSettings(manager, options) || !e2e::RegisterKtUnit(manager) ||
        !e2e::RegisterKmUnit(manager)) {
        std::fprintf(stderr, "pkdemoroot: cannot write the settings or the register file in %s\n",
                     manager.c_str());
        return 1;
    }
    std::printf("   settings: archive %s/VoiceData, index %s/Records.db\n", manager.c_str(), manager.c_str());
    std::printf("   unit %s registered, lines %s .. %s\n", e2e::kKtSerial.c_str(),
                e2e::KtLineName(11).c_str(), e2e::KtLineName(42).c_str());
    std::printf("   unit %s registered, lines %s .. %s\n", e2e::kKmSerial.c_str(), e2e::KmLineName(1).c_str(),
                e2e::KmLineName(4).c_str());
    return 0;
}
