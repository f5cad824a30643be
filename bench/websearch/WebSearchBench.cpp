// The web record search as the records page asks for it: the records of a
// filter kept in memory, up to the cap.
//
// Index mode: one month out of a million rows of table calls, every record
// kept, against the sqlite3 tool running the same SELECT (its start
// included); one year with the cap of 10,000 records (time to the cut).
// Archive mode: 100,000 records in 100 day folders, against find handing
// every file to tail for its last 200 bytes.
//
// Each line prints ours/peer as a ratio of rates (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/BenchTools.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "server/TForm1.h"
#include "server/web/WebSearch.h"
#include "shared/RecordTail.h"
#include "shared/UserSettingsFile.h"

namespace fs = std::filesystem;

namespace {

using bench::Seconds;

server::web::WebSearchResult Search(bench::HubRoot& root, const std::string& from, const std::string& to,
                                    std::size_t cap) {
    server::web::WebSearchResult r;
    server::web::SearchWebRecords(root.Hub(), "admin", {from, "00:00:00", to, "23:59:59", "", "", ""}, cap, r);
    return r;
}

struct Line {
    std::string name;
    double ours, theirs;  // per second
    std::size_t records;
};
std::vector<Line> lines;

void IndexSearch(const char* name, const char* from, const char* to, std::size_t cap, const char* dbFrom,
                 const char* dbTo) {
    benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
        bench::HubRoot& f = bench::MillionRowsRoot("pkwebsearch-bench");
        double ours = 0, theirs = 0;
        std::size_t records = 0;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            records = Search(f, from, to, cap).records.size();
            ours = Seconds(t0);
            state.SetIterationTime(ours);
            theirs = bench::SqliteIndexSelect(f.Db(), dbFrom, dbTo);
            if (theirs < 0) state.SkipWithError("no sqlite3 tool, or it failed");
        }
        state.counters["records"] = static_cast<double>(records);
        state.counters["ours/sqlite3"] = ours > 0 ? theirs / ours : 0;
        lines.push_back({name, ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0, records});
    })->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void ArchiveSearch() {
    benchmark::RegisterBenchmark("archive mode: 100,000 records in 100 days", [](benchmark::State& state) {
        bench::HubRoot f("pkwebsearch-bench-a", false);
        const std::string find = bench::Tool("find");
        if (find.empty()) {
            state.SkipWithError("no find");
            return;
        }
        bench::WriteArchive(f.Archive());
        double ours = 0, theirs = 0;
        std::size_t records = 0;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            records = Search(f, "01.01.2024", "31.12.2024", 1'000'000).records.size();
            ours = Seconds(t0);
            state.SetIterationTime(ours);
            t0 = std::chrono::steady_clock::now();
            if (bench::Run("/bin/sh", {"-c", find + " '" + f.Archive() +
                                                 "/VoiceData' -name '*.wav' -exec tail -c 200 {} + >/dev/null"}) != 0)
                state.SkipWithError("find failed");
            theirs = Seconds(t0);
        }
        state.counters["records"] = static_cast<double>(records);
        state.counters["ours/find+tail"] = ours > 0 ? theirs / ours : 0;
        lines.push_back({"archive mode: 100,000 records", ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0,
                         records});
    })->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    IndexSearch("index mode: one month of 1M rows", "01.03.2024", "28.03.2024", 1'000'000, "20240301", "20240328");
    IndexSearch("index mode: one year of 1M rows, cap 10,000", "01.01.2024", "31.12.2024", 10'000, "20240101",
                "20241231");
    ArchiveSearch();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-46s %10s %10s %10s %10s\n", "web search", "ours /s", "peer /s", "ours/peer", "records");
    for (const auto& l : lines)
        std::printf("%-46s %10.2f %10.2f %10.3f %10zu\n", l.name.c_str(), l.ours, l.theirs,
                    l.theirs > 0 ? l.ours / l.theirs : 0.0, l.records);
    return 0;
}
