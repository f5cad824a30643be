// pkbillexsim: a billing program that writes its call table "Calls.dbf" and
// its PBX log "PbxCollect01.log" into a folder on a timeline.
//
//   pkbillexsim --folder <folder> [--script <file>]
//
// The steps are described in sim/README.md. It runs until SIGTERM or
// SIGINT, or an exit step; exit code 0, 1 when the script failed, 2 on bad
// arguments.
#include <cstdio>
#include <string>

#include "sim/feeds/BillexWriter.h"
#include "sim/feeds/FeedScript.h"

int main(int argc, char** argv) {
    std::string folder, script;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--folder")
            folder = argv[i + 1];
        else if (arg == "--script")
            script = argv[i + 1];
    }
    if (folder.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: pkbillexsim --folder <folder> [--script <file>]\n");
        return 2;
    }
    sim::BillexSim billex(folder);
    return sim::RunFeedProgram("pkbillexsim", script,
                               [&](const std::vector<std::string>& w, std::string* why) { return billex.Step(w, why); });
}
