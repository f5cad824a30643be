// Speed of the E1 units as multiples of real time: one full unit (30
// channels, 8000 frames a second, 512000 bytes/s) through the KS block
// rotation and through the KSS frame search, every channel in a call that
// starts and ends, the register record read at its refreshes; and the worst
// measurement of the idle pattern, where every pair differs from the ones
// before it. The call files are a sink that only takes the bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "bench/CountingFiles.h"
#include "service/Kss.h"
#include "service/KsUnit.h"
#include "shared/RegisterFile.h"
#include "sim/E1Stream.h"

namespace {

using bench::CountingFiles;

constexpr std::size_t kSeconds = 20;
constexpr std::size_t kFrames = 8000;
const std::string kSerial = "VARNET_KS100001";

// kSeconds of a unit whose 30 channels each carry one 12-second call, the
// channels starting a quarter of a second apart.
std::vector<std::uint8_t> UnitStream() {
    sim::E1Stream stream;
    stream.SetPattern(0x54, 0xD5);
    for (int c = 1; c <= 30; ++c)
        stream.Script(c, {sim::E1Part{static_cast<std::size_t>(c) * kFrames / 4, {}, {}},
                          sim::E1Part{12 * kFrames, sim::E1Tone(300 + 20 * c, 0x54), sim::E1Tone(700 + 20 * c, 0xD5)}});
    std::vector<std::uint8_t> bytes(kSeconds * sim::E1Stream::kBytesPerSecond);
    stream.Fill(bytes);
    return bytes;
}

// A manager folder with the unit's record: its pattern and every channel named.
struct Folder {
    Folder() {
        path = (std::filesystem::temp_directory_path() / ("pk-bench-e1-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(path);
        const shared::RegisterFile file(path, shared::RegisterKind::KS);
        file.CreateIfMissing();
        std::vector<shared::FieldWrite> f = {shared::FieldWrite::Text(shared::RegisterCommon::kSerial, kSerial, 15),
                                             shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern1, 0x54),
                                             shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern2, 0xD5)};
        for (int c = 0; c < 30; ++c)
            f.push_back(shared::FieldWrite::Text(shared::KSRecord::LineName(c), "line " + std::to_string(c + 1), 16));
        file.Write(0, f, shared::Retry::Once());
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

void Report(benchmark::State& state, std::size_t bytes, const CountingFiles& files) {
    const double streamSeconds = static_cast<double>(bytes) / sim::E1Stream::kBytesPerSecond;
    state.counters["x_realtime"] = benchmark::Counter(streamSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["calls"] = static_cast<double>(files.calls);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_KsUnitFull(benchmark::State& state) {
    const auto bytes = UnitStream();
    Folder folder;
    CountingFiles files;
    service::E1Register reg(folder.path, kSerial, [](std::string_view) {});
    service::KsUnit unit(reg, files, [](std::string_view) {});
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += 64)
            unit.HandleBlock(std::span<const std::uint8_t, 64>(bytes.data() + at, 64));
        benchmark::DoNotOptimize(files.bytes);
    }
    Report(state, bytes.size(), files);
}
BENCHMARK(BM_KsUnitFull)->Unit(benchmark::kMillisecond);

// The KSS path in 480-byte reads: the frame search, then the channels.
void BM_KssFramingFull(benchmark::State& state) {
    const auto bytes = UnitStream();
    CountingFiles files;
    service::E1Channels channels(files, [](std::string_view) {});
    channels.SetIdlePattern(0x54, 0xD5);
    service::E1Channels::Enables all;
    all.fill(true);
    channels.SetChannelEnables(all);
    service::KssFramer framer;
    for (auto _ : state) {
        for (std::size_t at = 0; at + 480 <= bytes.size(); at += 480)
            framer.Feed(std::span(bytes.data() + at, 480), [&](const std::uint8_t* f) { channels.Record(f + 2); });
        benchmark::DoNotOptimize(files.bytes);
    }
    Report(state, bytes.size() / 480 * 480, files);
}
BENCHMARK(BM_KssFramingFull)->Unit(benchmark::kMillisecond);

// One measurement (8001 frames, one second of the line) in which every pair
// is new until all 65536 have been seen.
void BM_MeasureEveryPairDistinct(benchmark::State& state) {
    std::vector<std::uint8_t> frames(service::KsUnit::kMeasureBlocks * 60);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        frames[2 * i] = static_cast<std::uint8_t>(i >> 8);
        frames[2 * i + 1] = static_cast<std::uint8_t>(i);
    }
    CountingFiles files;
    service::E1Channels channels(files, [](std::string_view) {});
    service::E1Channels::Enables all;
    all.fill(true);
    channels.SetChannelEnables(all);
    for (auto _ : state) {
        channels.StartMeasurement();
        std::optional<service::E1Channels::Measured> done;
        for (std::size_t f = 0; !done; ++f) done = channels.Measure(frames.data() + 60 * f, service::KsUnit::kMeasureBlocks);
        benchmark::DoNotOptimize(done);
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(service::KsUnit::kMeasureBlocks) / 8000.0 *
                                                          static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureEveryPairDistinct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
