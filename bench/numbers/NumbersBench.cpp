// Call numbers from outside under load.
//
// Billing: the import of one record appended to a call table of 1,000,000
// records, against the same on a table of 100 records. The read takes the
// header and the new record only, so the ratio should stay about 1.
//
// CTI: 10,000 scripted calls (four event files each) written into the
// folder while the CTI reader runs, until it has read and deleted them all;
// the peer is a plain loop that creates, renames and deletes as many files of
// the same size. The ratio is peer time / our time (1: as fast as the bare
// file operations).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "manager/BillexTh.h"
#include "manager/CtiTh.h"
#include "manager/TForm1.h"
#include "platform/FolderFeed.h"
#include "platform/Worker.h"
#include "sim/feeds/BillexWriter.h"
#include "sim/feeds/CtiSource.h"

namespace fs = std::filesystem;

namespace {

fs::path Fresh(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("pknumbers-bench-" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

double ImportSeconds(std::size_t records, int rounds) {
    const fs::path root = Fresh("billing-" + std::to_string(records));
    fs::create_directories(root / "PKManager");
    const fs::path folder = root / "billex";
    fs::create_directories(folder);
    sim::BillexWriter writer(folder.string());
    std::vector<shared::BillingRecord> all;
    all.reserve(records);
    for (std::size_t i = 0; i < records; ++i)
        all.push_back(sim::SampleBillingRecord(static_cast<int>(i % 90000), "101", std::to_string(i % 1000000), "1", false));
    writer.Create(all);
    manager::TForm1 hub(root.string() + "/");
    manager::BillexTh th(hub, folder.string());
    th.ReadBillingRecords(shared::kCallsDbfName, 1, false);
    double seconds = 0;
    for (int r = 0; r < rounds; ++r) {
        writer.Append({sim::SampleBillingRecord(90000 + r, "102", "202", "8916", true, "8495")});
        const auto t0 = std::chrono::steady_clock::now();
        th.HandleBillingChange(shared::kCallsDbfName);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    fs::remove_all(root);
    return seconds / rounds;
}

void BM_BillingImportOneAppended(benchmark::State& state) {
    double big = 0, small = 0;
    for (auto _ : state) {
        big = ImportSeconds(1'000'000, 200);
        small = ImportSeconds(100, 200);
    }
    state.counters["us_1M"] = big * 1e6;
    state.counters["us_100"] = small * 1e6;
    state.counters["ratio_1M_to_100"] = big / small;
}
BENCHMARK(BM_BillingImportOneAppended)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kCalls = 10'000;

double CtiSeconds() {
    const fs::path root = Fresh("cti");
    fs::create_directories(root / "PKManager");
    fs::create_directories(root / "PKService");
    manager::TForm1 hub(root.string() + "/");
    manager::CtiTh th(hub);
    platform::Worker worker("CtiTh", [&](std::stop_token st) { th.Execute(st); });
    while (!th.Watching()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::CtiSource source({(root / "PKService").string()});
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        const std::string id = std::to_string(i);
        source.Macro({"incoming", id, std::to_string(i % 30), std::to_string(100 + i % 50), "8495" + id}, &why);
        source.Macro({"end", id}, &why);
    }
    // Until every file has been read and deleted.
    while (!platform::FolderFeed::ListOldestFirst((root / "PKService").string()).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    worker.Stop();
    fs::remove_all(root);
    return s;
}

double PlainFilesSeconds() {
    const fs::path folder = Fresh("plain");
    const std::string content(shared::kCtiEventSize, ' ');
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls * 4; ++i) {
        const std::string a = (folder / ("tmp" + std::to_string(i))).string();
        const std::string b = (folder / ("cal" + std::to_string(i))).string();
        const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        [[maybe_unused]] const auto n = ::write(fd, content.data(), content.size());
        ::close(fd);
        ::rename(a.c_str(), b.c_str());
        ::unlink(b.c_str());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fs::remove_all(folder);
    return s;
}

void BM_CtiCallsThroughTheReader(benchmark::State& state) {
    double ours = 0, plain = 0;
    for (auto _ : state) {
        ours = CtiSeconds();
        plain = PlainFilesSeconds();
    }
    state.counters["s_ours"] = ours;
    state.counters["s_plain"] = plain;
    state.counters["ratio_plain_to_ours"] = plain / ours;
}
BENCHMARK(BM_CtiCallsThroughTheReader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
