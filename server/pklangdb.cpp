// Builds Language.db from its plain-text source: lines starting with "#" are
// comments; the first other line names the languages (tab-separated), each
// further line holds one text per language (tab-separated), in index order.
#include <fstream>
#include <iostream>
#include <sstream>

#include "server/Languages.h"

namespace {
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, '\t')) out.push_back(part);
    if (out.empty()) out.emplace_back();
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pklangdb SOURCE.txt Language.db\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "pklangdb: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> languages;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '#') continue;
        if (languages.empty())
            languages = SplitTabs(line);
        else
            rows.push_back(SplitTabs(line));
    }
    std::string error;
    if (languages.empty() || !server::WriteLanguageDb(argv[2], languages, rows, &error)) {
        std::cerr << "pklangdb: cannot write " << argv[2] << ": " << error << "\n";
        return 1;
    }
    return 0;
}
