// The index database under PKManager's load.
//
// Writers: 50 threads insert rows into table calls at once, each row through
// InsertCallRow on a connection of its own (as the movers do), and again on
// one connection per writer; every row must be there afterwards. The peer is
// the sqlite3 command-line tool inserting the same rows in one transaction
// into a file of the same schema, spawned in the same run.
//
// Range query: one week and one month of records out of a million rows,
// through IndexDb and through the sqlite3 tool (which includes its start).
//
// Each line prints ours/sqlite3 as a ratio of rates (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/PeerTools.h"
#include "platform/IndexDb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWriters = 50;
constexpr int kRowsPerWriter = 200;
constexpr int kRangeRows = 1'000'000;

using bench::Seconds;

// Runs the sqlite3 tool on `db` with `args`; its output goes to /dev/null
// through the script's own .output line.
bool RunSqlite3(const fs::path& db, const std::vector<std::string>& extra) {
    static const std::string tool = bench::Tool("sqlite3");
    if (tool.empty()) return false;
    std::vector<std::string> args = {"-batch", db.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return bench::Run(tool, args) == 0;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

class Bench {
  public:
    Bench() {
        dir_ = fs::temp_directory_path() / ("pkindex-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Bench() { fs::remove_all(dir_); }

    fs::path Folder(const std::string& name) {
        const fs::path p = dir_ / name;
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }

    struct Line {
        std::string name;
        double oursPerSecond, theirsPerSecond;
    };
    std::vector<Line> lines;

  private:
    fs::path dir_;
};

platform::CallRowInput WriterRow(int writer, int i) {
    char time[32];
    std::snprintf(time, sizeof time, "%02d %02d %02d", writer % 24, i / 60, i % 60);
    char line[32];
    std::snprintf(line, sizeof line, "Линия %d", writer);
    return {line, "20240203", time, "00 01 05", std::to_string(100 + i % 10), 0, "5551234", "incoming"};
}

platform::CallRow AsRow(const platform::CallRowInput& in) {
    platform::CallRow r;
    r.co = in.lineName;
    r.date = in.day;
    r.time = platform::FormatClockText(*platform::ParseClockText(in.startTime));
    r.length = platform::FormatClockText(*platform::ParseClockText(in.duration));
    r.ext = in.ext;
    r.iext = in.iext;
    r.number = in.number;
    r.callerId = in.callerId;
    return r;
}

std::size_t CountRows(const fs::path& folder) {
    auto db = platform::IndexDb::Open(folder.string());
    std::size_t n = 0;
    if (db) db->ForEachInDays("00000000", "99999999", [&](const platform::CallRow&) { ++n; });
    return n;
}

// The peer: the same rows through the sqlite3 tool, in one transaction or
// (as fair a peer for single movers) one transaction per row, with the
// same synchronous level as ours.
double Sqlite3Insert(Bench& bench, bool perRow = false) {
    const fs::path folder = bench.Folder("peer");
    if (!platform::IndexDb::Open(folder.string())) return 0;  // the same schema and WAL mode
    const fs::path script = folder / "insert.sql";
    {
        std::ofstream out(script);
        out << (perRow ? "PRAGMA synchronous=NORMAL;\n" : "BEGIN;\n");
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kRowsPerWriter; ++i) {
                const auto r = AsRow(WriterRow(w, i));
                out << "INSERT INTO calls VALUES (" << Quoted(r.co) << "," << Quoted(r.date) << ","
                    << Quoted(r.time) << "," << Quoted(r.length) << "," << Quoted(r.ext) << "," << r.iext
                    << "," << Quoted(r.number) << "," << Quoted(r.callerId) << "," << Quoted(r.comment) << ","
                    << r.notAutoDel << ");\n";
            }
        if (!perRow) out << "COMMIT;\n";
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (!RunSqlite3(folder / platform::kIndexDbFileName, {".read " + script.string()})) return 0;
    const double s = Seconds(t0);
    return CountRows(folder) == static_cast<std::size_t>(kWriters * kRowsPerWriter) ? s : 0;
}

void Writers(Bench& bench, const char* name, bool connectionPerRow) {
    benchmark::RegisterBenchmark(
        name,
        [&bench, name, connectionPerRow](benchmark::State& state) {
            const double rows = kWriters * kRowsPerWriter;
            double ours = 0, theirs = 0, perRow = 0;
            for (auto _ : state) {
                const fs::path folder = bench.Folder("ours");
                std::atomic<int> failures{0};
                const auto t0 = std::chrono::steady_clock::now();
                {
                    std::vector<std::jthread> writers;
                    for (int w = 0; w < kWriters; ++w)
                        writers.emplace_back([&, w] {
                            const platform::SqlServerLinkSettings none;
                            auto log = [&](std::string_view) { ++failures; };
                            std::unique_ptr<platform::IndexDb> db;
                            if (!connectionPerRow) db = platform::IndexDb::Open(folder.string());
                            for (int i = 0; i < kRowsPerWriter; ++i) {
                                if (connectionPerRow) {
                                    if (!platform::InsertCallRow(folder.string(), none, WriterRow(w, i), log)
                                             .callsRow)
                                        ++failures;
                                } else if (!db || !db->Insert(AsRow(WriterRow(w, i)))) {
                                    ++failures;
                                }
                            }
                        });
                }
                ours = Seconds(t0);
                state.SetIterationTime(ours);
                if (failures != 0 || CountRows(folder) != static_cast<std::size_t>(rows))
                    state.SkipWithError("rows were lost");
                theirs = Sqlite3Insert(bench);
                perRow = Sqlite3Insert(bench, true);
                if (theirs <= 0 || perRow <= 0) state.SkipWithError("sqlite3 tool failed or missing");
            }
            state.counters["sqlite3_per_row_rows_per_s"] = perRow > 0 ? rows / perRow : 0;
            state.counters["ours/sqlite3_per_row"] = ours > 0 ? perRow / ours : 0;
            bench.lines.push_back({std::string(name) + " vs a transaction per row", ours > 0 ? rows / ours : 0,
                                   perRow > 0 ? rows / perRow : 0});
            state.counters["rows_per_s"] = ours > 0 ? rows / ours : 0;
            state.counters["sqlite3_rows_per_s"] = theirs > 0 ? rows / theirs : 0;
            state.counters["ours/sqlite3"] = ours > 0 ? theirs / ours : 0;
            bench.lines.push_back({name, ours > 0 ? rows / ours : 0, theirs > 0 ? rows / theirs : 0});
        })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// A million rows over one year, about 2700 a day, written once.
fs::path MillionRows(Bench& bench) {
    static fs::path folder;
    if (!folder.empty()) return folder;
    folder = bench.Folder("million");
    auto db = platform::IndexDb::Open(folder.string());
    std::vector<platform::CallRow> rows;
    rows.reserve(kRangeRows);
    for (int i = 0; i < kRangeRows; ++i) {
        const int day = i % 365, second = (i / 365) * 31 % 86400;
        char date[32], time[32];
        std::snprintf(date, sizeof date, "2024%02d%02d", day / 28 % 12 + 1, day % 28 + 1);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
        platform::CallRow r;
        char line[8];
        std::snprintf(line, sizeof line, "L%d", i % 40);
        r.co = line;
        r.date = date;
        r.time = time;
        r.length = "00:01:05";
        r.ext = std::to_string(100 + i % 50);
        r.number = std::to_string(5550000 + i % 10000);
        rows.push_back(std::move(r));
    }
    if (!db || !db->InsertAll(rows)) folder.clear();
    return folder;
}

void Range(Bench& bench, const char* name, const char* from, const char* to) {
    benchmark::RegisterBenchmark(
        name,
        [&bench, name, from, to](benchmark::State& state) {
            const fs::path folder = MillionRows(bench);
            if (folder.empty()) {
                state.SkipWithError("could not write the million rows");
                return;
            }
            auto db = platform::IndexDb::Open(folder.string());
            double ours = 0, theirs = 0;
            std::size_t rows = 0;
            for (auto _ : state) {
                rows = 0;
                auto t0 = std::chrono::steady_clock::now();
                if (!db->ForEachInDays(from, to, [&](const platform::CallRow& r) {
                        benchmark::DoNotOptimize(r.co.data());
                        ++rows;
                    }))
                    state.SkipWithError("query failed");
                ours = Seconds(t0);
                state.SetIterationTime(ours);
                t0 = std::chrono::steady_clock::now();
                const std::string sql = std::string("SELECT * FROM calls WHERE \"DATE\" BETWEEN '") + from +
                                        "' AND '" + to + "' ORDER BY \"DATE\", \"TIME\";";
                if (!RunSqlite3(folder / platform::kIndexDbFileName, {".output /dev/null", sql}))
                    state.SkipWithError("sqlite3 tool failed or missing");
                theirs = Seconds(t0);
            }
            state.counters["rows"] = static_cast<double>(rows);
            state.counters["ours_ms"] = ours * 1000;
            state.counters["sqlite3_ms"] = theirs * 1000;
            state.counters["ours/sqlite3"] = ours > 0 ? theirs / ours : 0;
            bench.lines.push_back({name, ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0});
        })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench bench;
    Writers(bench, "insert rows: 50 writers, a connection per row", true);
    Writers(bench, "insert rows: 50 writers, one connection each", false);
    Range(bench, "range queries: one week of 1M rows", "20240301", "20240307");
    Range(bench, "range queries: one month of 1M rows", "20240301", "20240328");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-52s %14s %14s %12s\n", "index", "ours /s", "sqlite3 /s", "ours/sqlite3");
    for (const auto& l : bench.lines)
        std::printf("%-52s %14.1f %14.1f %12.3f\n", l.name.c_str(), l.oursPerSecond, l.theirsPerSecond,
                    l.theirsPerSecond > 0 ? l.oursPerSecond / l.theirsPerSecond : 0.0);
    return 0;
}
