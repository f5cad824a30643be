// Decoding speed of the KT stream, as a multiple of real time for one unit:
// eight channels of 16000 bytes/s of audio plus the switch bytes, 192000
// bytes/s in all. Every channel carries calls that start and end, so call
// detection, the rings and the one-second flushes are all measured; the
// files themselves are a sink that only takes the bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/CountingFiles.h"
#include "service/KtDecoder.h"
#include "sim/KtStream.h"

namespace {

using bench::CountingFiles;

constexpr std::size_t kSeconds = 20;
constexpr std::size_t kPairsPerSecond = 8000;
constexpr std::size_t kBlock = 640;

// kSeconds of a unit whose eight channels each carry one call: idle, then
// speech-like bytes for 12 s, then idle; the channels start 0.5 s apart.
std::vector<std::uint8_t> UnitStream() {
    sim::KtStream stream;
    std::vector<std::uint8_t> left, right;
    for (int i = 0; i < 997; ++i) {
        left.push_back(static_cast<std::uint8_t>((i * 37) % 200 + 1));
        right.push_back(static_cast<std::uint8_t>((i * 53) % 200 + 1));
    }
    for (int code : {11, 12, 21, 22, 31, 32, 41, 42}) {
        const std::size_t lead =
            static_cast<std::size_t>(sim::KtStream::IndexOfCode(code)) * kPairsPerSecond / 2;
        stream.Script(code,
                      {sim::KtPart::Idle(lead + 100), sim::KtPart::Voice(12 * kPairsPerSecond, left, right)});
    }
    std::vector<std::uint8_t> bytes(kSeconds * sim::KtStream::kBytesPerSecond);
    bytes.resize(bytes.size() / kBlock * kBlock);
    stream.Fill(bytes);
    return bytes;
}

void BM_KtDecoderOneUnit(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = UnitStream();
    CountingFiles files;
    service::KtDecoder decoder({}, files, [](std::string_view) {});
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += kBlock)
            decoder.HandleBlock(std::span<const std::uint8_t>(bytes.data() + at, kBlock));
        benchmark::DoNotOptimize(files.bytes);
    }
    const double streamSeconds = static_cast<double>(bytes.size()) / sim::KtStream::kBytesPerSecond;
    state.counters["x_realtime"] = benchmark::Counter(streamSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["calls"] = static_cast<double>(files.calls);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_KtDecoderOneUnit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
