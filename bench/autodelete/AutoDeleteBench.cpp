// The age pass of the automatic deletion over a large archive: by default a
// million records in 500 day folders, all past the age limit, every tenth
// kept by an operator. Measured in the same run on an identical copy made by
// the same code:
//   - without the index: the pass against `find <old folders> -type f -delete`
//     (which looks at no keep mark and deletes the kept records too);
//   - with the index (its calls rows, two for every fifth record): the pass
//     against that find plus one `sqlite3 … DELETE` of the old days on a
//     copy of Records.db;
//   - the longest hold of "mutexconv" by the pass, and the longest delay of
//     a recording filed (under "mutexconv", by a rename) while the pass runs.
// PHONARK_AUTODELETE_RECORDS and PHONARK_AUTODELETE_FOLDERS scale it down
// where the disk is short (each record takes a block of the file system;
// the copy is made once the pass is done, so one archive is there at a time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "manager/DeleteFileTh.h"
#include "manager/Filing.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "shared/ArchiveLayout.h"
#include "sim/ArchiveFixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Run(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(Clock::now() - t0);
}

// The rows of table calls in a database file, as the sqlite3 tool counts them.
long CountRows(const std::string& db) {
    FILE* p = ::popen(("sqlite3 " + db + " 'SELECT count(*) FROM calls'").c_str(), "r");
    if (!p) return -1;
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    ::pclose(p);
    return n;
}

shared::DateTime Today() {
    return shared::DateTime::FromUnixMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The archive of the benchmark in `archiveRoot`, its rows into `databaseFolder` when not empty.
void Build(const std::string& archiveRoot, const std::string& databaseFolder, long records, long folders) {
    sim::ArchiveFixture archive(archiveRoot, Today());
    const long perFolder = records / folders;
    std::unique_ptr<platform::IndexDb> db;
    if (!databaseFolder.empty()) db = platform::IndexDb::Open(databaseFolder);
    for (long f = 0; f < folders; ++f) {
        for (long k = 0; k < perFolder; ++k) {
            sim::FixtureRecord r;
            r.line = "L" + std::to_string(k / 3600);
            char t[8];
            std::snprintf(t, sizeof t, "%02ld%02ld%02ld", k / 3600 % 24, k / 60 % 60, k % 60);
            r.time = t;
            r.kept = k % 10 == 0;
            r.size = 1000;
            if (k % 5 == 1) r.extensions = {"101", "102"};
            archive.AddRecord(31 + static_cast<int>(f), r);
        }
        const auto rows = archive.TakeRows();
        if (db) db->InsertAll(rows);
    }
}

void BM_AgePass(benchmark::State& state) {
    const bool index = state.range(0) != 0;
    const long records = EnvNumber("PHONARK_AUTODELETE_RECORDS", 1000000);
    const long folders = EnvNumber("PHONARK_AUTODELETE_FOLDERS", 500);
    const fs::path dir = fs::temp_directory_path() / ("pkautodel-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir / "PKManager");
        fs::create_directories(dir / "db");
        const std::string ours = (dir / "ours").string(), peer = (dir / "peer").string();
        Build(ours, index ? (dir / "db").string() : "", records, folders);
        if (index) fs::copy_file(dir / "db/Records.db", dir / "peer.db");
        ::sync();

        manager::TForm1 hub(dir.string() + "/");
        {
            std::lock_guard lock(hub.settingsLock);
            hub.settings.writeDatabase = index ? 1 : 0;
            hub.settings.databaseFolder = (dir / "db").string();
        }
        // A recording filed now and then while the pass runs, into today's folder.
        std::atomic<bool> running{true};
        double longestFilingMs = 0;
        std::thread filer([&] {
            const std::string staging = (dir / "staging").string();
            fs::create_directories(staging);
            const std::string day = shared::ArchiveDayFolder(ours, shared::ArchiveDay(Today()));
            for (int n = 0; running; ++n) {
                const std::string from = staging + "/" + std::to_string(n);
                sim::WriteRecordFile(from, 1000, false);
                char name[32];
                std::snprintf(name, sizeof name, "F%06d.wav", n);
                const auto t0 = Clock::now();
                {
                    platform::NamedMutex mutex(std::string(manager::kArchiveMutexName), hub.locksFolder);
                    platform::NamedMutexLock hold(mutex);
                    platform::MakeFolders(day);
                    platform::RenameNoReplace(from, day + "/" + name);
                }
                longestFilingMs = std::max(longestFilingMs, Seconds(Clock::now() - t0) * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        manager::DeleteFileTh worker(hub, {30, 100, ours});
        const auto t0 = Clock::now();
        const manager::AutoDeletePass pass = worker.RunPass();
        const double oursSeconds = Seconds(Clock::now() - t0);
        running = false;
        filer.join();

        // The identical copy for the peer, made once ours is done (so only
        // one of the two takes the disk at a time).
        fs::remove_all(ours);
        Build(peer, "", records, folders);
        ::sync();
        std::string oldFolders;
        sim::ArchiveFixture names(peer, Today());
        for (long f = 0; f < folders; ++f) oldFolders += " " + names.DayFolder(31 + static_cast<int>(f));
        double peerSeconds = Run("find" + oldFolders + " -type f -delete");
        if (index) {
            state.counters["peer_rows"] = static_cast<double>(CountRows((dir / "peer.db").string()));
            const std::string cutoff = names.DayName(30);
            peerSeconds += Run("sqlite3 " + (dir / "peer.db").string() + " \"DELETE FROM calls WHERE \\\"DATE\\\" < '" +
                               cutoff + "'\"");
        }
        state.SetIterationTime(oursSeconds);
        state.counters["records"] = static_cast<double>(records);
        state.counters["deleted"] = static_cast<double>(pass.deleted);
        state.counters["rows"] = static_cast<double>(pass.rowsDeleted);
        state.counters["ours_s"] = oursSeconds;
        state.counters["peer_s"] = peerSeconds;
        state.counters["ratio"] = oursSeconds / peerSeconds;
        state.counters["longest_hold_ms"] = pass.longestHoldMs;
        state.counters["filing_delay_ms"] = longestFilingMs;
    }
    fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_AgePass)->ArgName("index")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
