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

class Fixture {
  public:
    explicit Fixture(bool index) {
        root_ = fs::temp_directory_path() / ("pkwebsearch-bench-" + std::to_string(::getpid()) + (index ? "-i" : "-a"));
        bench::MakeRoot(root_, index);
        hub_ = std::make_unique<server::TForm1>(root_.string() + "/");
        hub_->LoadDataFile();
    }
    ~Fixture() {
        hub_.reset();
        fs::remove_all(root_);
    }
    std::string Db() const { return (root_ / "db").string(); }
    std::string Archive() const { return (root_ / "arch").string(); }

    server::web::WebSearchResult Search(const std::string& from, const std::string& to, std::size_t cap) {
        server::web::WebSearchResult r;
        server::web::SearchWebRecords(*hub_, "admin", {from, "00:00:00", to, "23:59:59", "", "", ""}, cap, r);
        return r;
    }

  private:
    fs::path root_;
    std::unique_ptr<server::TForm1> hub_;
};

Fixture& IndexFixture() {
    static Fixture f(true);
    static bool filled = false;
    if (!filled) {
        filled = true;
        if (!bench::WriteMillionRows(f.Db())) std::fprintf(stderr, "could not write the index\n");
    }
    return f;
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
        Fixture& f = IndexFixture();
        const std::string sqlite3 = bench::Tool("sqlite3");
        if (sqlite3.empty()) {
            state.SkipWithError("no sqlite3 tool");
            return;
        }
        double ours = 0, theirs = 0;
        std::size_t records = 0;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            records = f.Search(from, to, cap).records.size();
            ours = Seconds(t0);
            state.SetIterationTime(ours);
            const std::string sql =
                std::string("SELECT CO, \"DATE\", \"TIME\", LENGTH, EXT, IEXT, NUMBER, CALLERID, COMMENT, NOTAUTODEL"
                            " FROM calls WHERE \"DATE\" >= '") +
                dbFrom + "' AND \"DATE\" <= '" + dbTo + "' ORDER BY \"DATE\" DESC, \"TIME\" DESC;";
            t0 = std::chrono::steady_clock::now();
            if (bench::Run(sqlite3, {"-batch", f.Db() + "/Records.db", ".output /dev/null", sql}) != 0)
                state.SkipWithError("sqlite3 failed");
            theirs = Seconds(t0);
        }
        state.counters["records"] = static_cast<double>(records);
        state.counters["ours/sqlite3"] = ours > 0 ? theirs / ours : 0;
        lines.push_back({name, ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0, records});
    })->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void ArchiveSearch() {
    benchmark::RegisterBenchmark("archive mode: 100,000 records in 100 days", [](benchmark::State& state) {
        Fixture f(false);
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
            records = f.Search("01.01.2024", "31.12.2024", 1'000'000).records.size();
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
