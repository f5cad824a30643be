// A KVO unit's stream as a multiple of real time: 40 A-law calls at once as
// the unit forwards them (every 20 ms one packet each way per call, each
// followed by its separator; about 780 KB/s), read in 2000-byte blocks, cut
// into packets, sorted and recorded into real files on a temporary root.
// Reports x_realtime (seconds of the stream per second of CPU) and the
// stream's bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/Clock.h"
#include "service/GetKVOThread.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "sim/KvoStream.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 40;
constexpr int kSeconds = 5;

struct Root {
    Root() : path(fs::temp_directory_path() / ("pkkvobench-" + std::to_string(::getpid()))) {
        service_support::MakeServiceRoot(path);
    }
    ~Root() { fs::remove_all(path); }
    fs::path path;
};

// Each second of the stream, as the unit sends it.
std::vector<std::vector<std::uint8_t>> MakeStream() {
    sim::KvoStream unit;
    for (int c = 0; c < kCalls; ++c)
        if (!unit.Command({"call", "alaw", std::to_string(kSeconds + 1)}, nullptr)) std::abort();
    std::vector<std::vector<std::uint8_t>> seconds(kSeconds);
    for (auto& s : seconds) unit.Produce(static_cast<std::size_t>(unit.BytesPerSecond()), s);
    return seconds;
}

void BM_Kvo40ALawCalls(benchmark::State& state) {
    const auto stream = MakeStream();
    std::size_t bytes = 0;
    for (const auto& s : stream) bytes += s.size();
    Root root;
    platform::VirtualClock clock;
    service_support::HubOnRoot onRoot(clock, root.path);
    service::KvoStreamReader reader(onRoot.hub, "VARNET_KVO00021");
    for (auto _ : state) {
        for (const auto& second : stream) {
            for (std::size_t at = 0; at < second.size(); at += service::GetKVOThread::kBlockSize)
                reader.Feed(std::span(second).subspan(
                    at, std::min<std::size_t>(service::GetKVOThread::kBlockSize, second.size() - at)));
            clock.Advance(1000);
        }
    }
    const double streamSeconds = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(streamSeconds, benchmark::Counter::kIsRate);
    state.counters["stream_bytes_per_s"] = static_cast<double>(bytes) / kSeconds;
    std::lock_guard lock(onRoot.hub.callListMutex);
    state.counters["calls"] = static_cast<double>(onRoot.hub.ipCalls.size());
}

BENCHMARK(BM_Kvo40ALawCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
