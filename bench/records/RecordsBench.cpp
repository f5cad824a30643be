// The record query as a console sees it: the request on the console port,
// the whole records stream read from the push port.
//
// Index mode: one month and one year out of a million rows of table calls,
// against the sqlite3 tool running the same SELECT (its start included).
// Archive mode: 100,000 records in 100 day folders, against find handing
// every file to tail for its last 200 bytes; beside it the longest time the
// archive lock "mutexconv" was held, as a prober that waits for it sees it.
//
// Each line prints ours/peer as a ratio of rates (above 1: we are faster),
// and how far the anonymous resident memory of the whole process (server,
// console sink and bench) rose while the query ran.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/BenchTools.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "platform/Net.h"
#include "platform/Process.h"
#include "server/TForm1.h"
#include "shared/RecordTail.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConsoleClient.h"

namespace fs = std::filesystem;

namespace {

using bench::Run;
using bench::Seconds;
using bench::Tool;

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}
// The rise of the process's anonymous resident memory (heap and stacks, not
// the index file's mapped pages) while a query runs, sampled every 2 ms.
class MemorySampler {
  public:
    MemorySampler() : base_(StatusKb("RssAnon:")) {
        thread_ = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested()) {
                peak_ = std::max(peak_.load(), StatusKb("RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    long RiseKb() {
        thread_.request_stop();
        thread_.join();
        return std::max(0L, peak_.load() - base_);
    }

  private:
    long base_;
    std::atomic<long> peak_{0};
    std::jthread thread_;
};

// A console's push port that reads each stream to its end and counts it.
class Sink {
  public:
    Sink() {
        listener_.Listen("127.0.0.2", 0);
        worker_ = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested()) {
                auto s = listener_.Accept(200);
                if (!s) continue;
                s->SetReadTimeout(60000);
                std::size_t n = 0;
                char buf[1 << 16];
                long got;
                while ((got = s->ReadSome(buf, sizeof buf)) > 0) n += static_cast<std::size_t>(got);
                bytes_ = n;
                ++streams_;
            }
        });
    }
    ~Sink() {
        worker_.request_stop();
        listener_.Shutdown();
    }
    std::uint16_t Port() const { return listener_.Port(); }
    int Streams() const { return streams_; }
    std::size_t Bytes() const { return bytes_; }

  private:
    platform::net::TcpListener listener_;
    std::atomic<int> streams_{0};
    std::atomic<std::size_t> bytes_{0};
    std::jthread worker_;
};

class Fixture {
  public:
    explicit Fixture(bool index) {
        root_ = fs::temp_directory_path() / ("pkrecords-bench-" + std::to_string(::getpid()) + (index ? "-i" : "-a"));
        bench::MakeRoot(root_, index);
        platform::WriteFileAtomic((root_ / "registry.ini").string(),
                                  "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nbindaddress=127.0.0.1\r\npushport=" +
                                      std::to_string(sink.Port()) + "\r\npushsendtimeoutms=60000\r\n");
        hub_ = std::make_unique<server::TForm1>(root_.string() + "/");
        ok_ = hub_->FormCreate();
        hub_->RegisterConsole("127.0.0.2", "admin");
    }
    ~Fixture() {
        hub_.reset();
        fs::remove_all(root_);
    }
    bool Ok() const { return ok_; }
    std::string Db() const { return (root_ / "db").string(); }
    std::string Archive() const { return (root_ / "arch").string(); }
    std::string Locks() const { return (root_ / "PKManager/locks").string(); }

    // One query; true when its whole stream arrived.
    bool Query(const std::string& from, const std::string& to) {
        const int before = sink.Streams();
        sim::ConsoleClient c("127.0.0.1", hub_->ConsolePort(), "127.0.0.2", 600000);
        if (!c.QueryRecords(from, "00:00:00", to, "23:59:59", {})) return false;
        for (int i = 0; i < 60000 && sink.Streams() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return sink.Streams() > before;
    }

    Sink sink;

  private:
    fs::path root_;
    std::unique_ptr<server::TForm1> hub_;
    bool ok_ = false;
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
    double ours, theirs;
    long rssKb;
    double extraMs;
};
std::vector<Line> lines;

void IndexQuery(const char* name, const char* from, const char* to, const char* dbFrom, const char* dbTo) {
    benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
        Fixture& f = IndexFixture();
        const std::string sqlite3 = Tool("sqlite3");
        if (!f.Ok() || sqlite3.empty()) {
            state.SkipWithError("no server or no sqlite3 tool");
            return;
        }
        double ours = 0, theirs = 0;
        long peak = 0;
        for (auto _ : state) {
            MemorySampler memory;
            auto t0 = std::chrono::steady_clock::now();
            if (!f.Query(from, to)) state.SkipWithError("the stream did not arrive");
            ours = Seconds(t0);
            peak = std::max(peak, memory.RiseKb());
            state.SetIterationTime(ours);
            theirs = bench::SqliteIndexSelect(f.Db(), dbFrom, dbTo);
            if (theirs < 0) state.SkipWithError("sqlite3 failed");
        }
        state.counters["stream_MB"] = static_cast<double>(f.sink.Bytes()) / 1e6;
        state.counters["ours/sqlite3"] = ours > 0 ? theirs / ours : 0;
        lines.push_back({name, ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0, peak, 0});
    })->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void ArchiveScan() {
    benchmark::RegisterBenchmark("archive mode: 100,000 records in 100 days", [](benchmark::State& state) {
        Fixture f(false);
        const std::string find = Tool("find");
        if (!f.Ok() || find.empty()) {
            state.SkipWithError("no server or no find");
            return;
        }
        bench::WriteArchive(f.Archive());
        double ours = 0, theirs = 0, longestHoldMs = 0;
        long peak = 0;
        for (auto _ : state) {
            MemorySampler memory;
            // A prober that waits for the archive lock, as the archive manager does.
            std::atomic<bool> stop{false};
            std::atomic<double> longest{0};
            std::jthread prober([&] {
                platform::NamedMutex m("mutexconv", f.Locks());
                while (!stop) {
                    const auto t0 = std::chrono::steady_clock::now();
                    if (!m.TryLockFor(5000)) continue;
                    const double waited = Seconds(t0) * 1000;
                    if (waited > longest) longest = waited;
                    m.Unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            auto t0 = std::chrono::steady_clock::now();
            if (!f.Query("01.01.2024", "31.12.2024")) state.SkipWithError("the stream did not arrive");
            ours = Seconds(t0);
            peak = std::max(peak, memory.RiseKb());
            stop = true;
            prober.join();
            longestHoldMs = longest;
            state.SetIterationTime(ours);
            t0 = std::chrono::steady_clock::now();
            if (Run("/bin/sh", {"-c", find + " '" + f.Archive() + "/VoiceData' -name '*.wav' -exec tail -c 200 {} + >/dev/null"}) != 0)
                state.SkipWithError("find failed");
            theirs = Seconds(t0);
        }
        state.counters["longest_mutexconv_wait_ms"] = longestHoldMs;
        state.counters["ours/find+tail"] = ours > 0 ? theirs / ours : 0;
        lines.push_back({"archive mode: 100,000 records", ours > 0 ? 1 / ours : 0, theirs > 0 ? 1 / theirs : 0,
                         peak, longestHoldMs});
    })->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    IndexQuery("index mode: one month of 1M rows", "01.03.2024", "28.03.2024", "20240301", "20240328");
    IndexQuery("index mode: one year of 1M rows", "01.01.2024", "31.12.2024", "20240101", "20241231");
    ArchiveScan();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-44s %10s %10s %10s %12s %14s\n", "records", "ours /s", "peer /s", "ours/peer", "peak rise MB",
                "longest lock ms");
    for (const auto& l : lines)
        std::printf("%-44s %10.2f %10.2f %10.3f %12.1f %14.1f\n", l.name.c_str(), l.ours, l.theirs,
                    l.theirs > 0 ? l.ours / l.theirs : 0.0, static_cast<double>(l.rssKb) / 1024, l.extraMs);
    return 0;
}
