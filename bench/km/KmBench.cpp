// Speed of the KM unit's logic, as a multiple of real time: four lines in
// calls (an incoming call with the caller's number, an outgoing call with
// dialled digits, speech and noise), the stream of 32000 samples a second
// with its marks, fed in reads of 1028 bytes; the files are a sink that only
// takes the bytes. And the decoding of a caller-number window that never
// gives a number, so all three trials walk its 56000 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/km/CountingKmIo.h"
#include "service/GetKMThread.h"
#include "sim/KmStream.h"

namespace {

using bench_km::CountingIo;

constexpr std::size_t kSeconds = 20;
constexpr std::size_t kBlock = 1028;
constexpr double kBytesPerSecond = 4 * 8000 + 2 * 8000.0 / 256;

std::vector<std::uint8_t> UnitStream() {
    sim::KmStream stream;
    bench_km::PlayFourLineCalls(stream);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kSeconds * kBytesPerSecond) / kBlock * kBlock);
    stream.Fill(bytes);
    return bytes;
}

void BM_KmUnitFourLines(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = UnitStream();
    std::uint64_t calls = 0, notes = 0;
    for (auto _ : state) {
        CountingIo io;
        auto unit = std::make_unique<service::TGetKMThread>("VARNET_KM100001", io);
        for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
            io.tick = static_cast<std::uint32_t>(static_cast<double>(at) * 1000 / kBytesPerSecond);
            unit->HandleBlock(std::span<const std::uint8_t>(bytes.data() + at, kBlock));
        }
        unit->FlushAll();
        benchmark::DoNotOptimize(io.bytes);
        calls = io.calls;
        notes = io.notes;
    }
    const double streamSeconds = static_cast<double>(bytes.size()) / kBytesPerSecond;
    state.counters["x_realtime"] = benchmark::Counter(streamSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["calls_ended"] = static_cast<double>(calls);
}
BENCHMARK(BM_KmUnitFourLines)->Unit(benchmark::kMillisecond);

// Quiet, then marks, then FSK bits that never form a calling-number message.
std::vector<std::uint8_t> WorstWindow() {
    std::vector<std::uint8_t> w(3200, 128);
    double phase = 0;
    for (std::size_t bit = 0; w.size() < service::RingInfo::kWindowSize; ++bit) {
        const bool mark = bit < 200 || bit % 3 != 0;
        const double hz = mark ? 1200 : 2200;
        for (int k = 0; k < (bit % 3 == 2 ? 6 : 7) && w.size() < service::RingInfo::kWindowSize; ++k) {
            phase += 2 * std::numbers::pi * hz / 8000;
            w.push_back(static_cast<std::uint8_t>(std::lround(128 + 20 * std::sin(phase))));
        }
    }
    return w;
}

void BM_CallerNumberWorstWindow(benchmark::State& state) {
    const auto window = WorstWindow();
    service::LineAnalysis analysis;
    for (auto _ : state) {
        auto line = std::make_unique<service::RingInfo>();
        analysis.DecodeCallerNumber(*line, window);
        benchmark::DoNotOptimize(line->callNumber);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(window.size()) / 8000 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallerNumberWorstWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
