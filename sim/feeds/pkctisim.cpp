// pkctisim: a CTI source that writes call events as files into the
// recording service's folder and the console server's folder of an install
// root, on a timeline.
//
//   pkctisim --root <install root> [--script <file>]
//   pkctisim --folder <folder> [--folder <folder> ...] [--script <file>]
//   pkctisim                      (as started by the console server: idles until SIGTERM,
//                                  or plays <program>.script into its own folder when there is one)
//
// The steps are the macros of sim/feeds/CtiSource.h (see sim/README.md). It
// runs until SIGTERM or SIGINT, or an exit step; exit code 0, 1 when the
// script failed, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/feeds/CtiSource.h"
#include "sim/feeds/FeedScript.h"

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    std::string script;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--root") {
            std::string root = argv[i + 1];
            if (!root.empty() && root.back() != '/') root += '/';
            folders.push_back(root + "PKService");
            folders.push_back(root + "PKHttpServer");
        } else if (arg == "--folder") {
            folders.push_back(argv[i + 1]);
        } else if (arg == "--script") {
            script = argv[i + 1];
        }
    }
    if (argc == 1) {
        // Installed as PKCti and started without arguments: a script beside
        // the program (named as started) drives the events into its folder.
        const std::filesystem::path self(argv[0]);
        const std::string beside = self.string() + ".script";
        if (std::filesystem::is_regular_file(beside)) {
            script = beside;
            folders.push_back(self.parent_path().string());
        }
    }
    if (argc % 2 == 0 || (!script.empty() && folders.empty())) {
        std::fprintf(stderr, "usage: pkctisim --root <root> | --folder <folder>... [--script <file>]\n");
        return 2;
    }
    // Names numbered from the time of the start, so a restart never reuses one.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    sim::CtiSource source(folders, static_cast<std::uint64_t>(ms) * 1000);
    return sim::RunFeedProgram("pkctisim", script, [&](const std::vector<std::string>& w, std::string* why) {
        return source.Macro(w, why);
    });
}
