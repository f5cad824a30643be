// The RTP path as a multiple of real time: 40 calls at once through the
// seam (packets of 20 ms, both directions), each second interleaved and
// appended to the call's file on a temporary root, with its header
// rewritten. Reports x_realtime (seconds of all 40 calls per second of CPU)
// and core_pct_per_call (share of one core one call takes at real time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/Clock.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 40;
constexpr int kSecondsPerIteration = 5;

struct Root {
    Root() : path(fs::temp_directory_path() / ("pkvoipbench-" + std::to_string(::getpid()))) {
        service_support::MakeServiceRoot(path);
    }
    ~Root() { fs::remove_all(path); }
    fs::path path;
};

// `g729Calls` of the 40 calls are G.729 (20 bytes per 20 ms), the rest A-law (160).
void RunCalls(benchmark::State& state, int g729Calls) {
    Root root;
    platform::VirtualClock clock;
    service_support::HubOnRoot onRoot(clock, root.path);
    service::TForm1& hub = onRoot.hub;
    service::RtpSource source;
    std::vector<std::uint8_t> alaw(160), g729(20);
    for (std::size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<std::uint8_t>(i * 37 + 1);
    for (std::size_t i = 0; i < g729.size(); ++i) g729[i] = static_cast<std::uint8_t>(i * 53 + 1);
    const std::string serial = "VARNET_KVO00021";
    for (auto _ : state) {
        for (int second = 0; second < kSecondsPerIteration; ++second) {
            for (int packet = 0; packet < 50; ++packet) {
                for (int c = 0; c < kCalls; ++c) {
                    const bool isG729 = c < g729Calls;
                    const auto a = static_cast<std::uint16_t>(20000 + 2 * c), b = static_cast<std::uint16_t>(40000 + 2 * c);
                    const std::span<const std::uint8_t> payload = isG729 ? std::span(g729) : std::span(alaw);
                    const std::uint8_t type = isG729 ? 18 : 8;
                    hub.FeedRtp(source, {serial, a, b, 0x0A000001, 0x0A000002, payload, type});
                    hub.FeedRtp(source, {serial, b, a, 0x0A000002, 0x0A000001, payload, type});
                }
            }
            clock.Advance(1000);
        }
    }
    const double callSeconds = static_cast<double>(kSecondsPerIteration) * static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(callSeconds, benchmark::Counter::kIsRate);
    // One call at real time: 1 s of it takes 1 / (x_realtime * 40) s of CPU.
    state.counters["core_pct_per_call"] =
        benchmark::Counter(callSeconds * kCalls / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    {
        std::lock_guard lock(hub.callListMutex);
        state.counters["calls"] = static_cast<double>(hub.ipCalls.size());
    }
}

void BM_Voip40ALawCalls(benchmark::State& state) { RunCalls(state, 0); }
void BM_Voip20ALaw20G729Calls(benchmark::State& state) { RunCalls(state, 20); }

BENCHMARK(BM_Voip40ALawCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voip20ALaw20G729Calls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
