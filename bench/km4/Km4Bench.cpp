// Speed of the KM4 unit's logic, as a multiple of real time: four lines in
// calls (an incoming call with the caller's number, an outgoing call with
// dialled digits, speech and noise), 200 blocks of 160 bytes a second. Over
// USB the stream with its markers goes through the framer in reads of 165
// bytes, with an announcement step after each; as Ethernet the same blocks
// go in 204-byte frames through the capture's frame dispatch. The files are
// a sink that only takes the bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "bench/km/CountingKmIo.h"
#include "platform/Clock.h"
#include "service/GetKM4Thread.h"
#include "service/KM4.h"
#include "service/Sniffer.h"
#include "service/tests/HubOnRoot.h"
#include "sim/Km4Stream.h"

namespace {

using bench_km::CountingIo;

constexpr std::size_t kSeconds = 20;
constexpr std::size_t kBlocks = kSeconds * 200;

std::vector<std::array<std::uint8_t, 160>> Blocks() {
    sim::Km4Stream stream;
    bench_km::PlayFourLineCalls(stream);
    std::vector<std::array<std::uint8_t, 160>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(stream.NextBlock());
    return blocks;
}

void Report(benchmark::State& state, const CountingIo& io) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["notes"] = static_cast<double>(io.notes);
    state.counters["bytes_written"] = static_cast<double>(io.bytes);
}

void BM_Km4UnitFourLinesUsb(benchmark::State& state) {
    std::vector<std::uint8_t> stream;
    for (const auto& b : Blocks()) {
        stream.insert(stream.end(), std::begin(sim::Km4Stream::kMarker), std::end(sim::Km4Stream::kMarker));
        stream.insert(stream.end(), b.begin(), b.end());
    }
    CountingIo last;
    for (auto _ : state) {
        CountingIo io;
        std::atomic<std::uint8_t> counter{0};
        auto unit = std::make_unique<service::KM4>("VARNET_KM400001", io, "/nonexistent-km4-bench", true, counter, nullptr);
        service::Km4Framer framer([&](std::span<const std::uint8_t> block) { unit->ProcessBlock(block); });
        for (std::size_t at = 0; at + 165 <= stream.size(); at += 165) {
            io.tick = static_cast<std::uint32_t>(at / 165 * 5);
            framer.Feed(std::span<const std::uint8_t>(stream.data() + at, 165));
            unit->PlayAnnouncements();
        }
        unit->FlushAll();
        benchmark::DoNotOptimize(io.bytes);
        last = io;
    }
    Report(state, last);
}
BENCHMARK(BM_Km4UnitFourLinesUsb)->Unit(benchmark::kMillisecond);

void BM_Km4UnitFourLinesThroughDispatch(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& b : Blocks()) frames.push_back(sim::Km4EthernetFrame({10, 0, 0, 4}, {10, 0, 0, 1}, b));
    const auto root = std::filesystem::temp_directory_path() / "pkbench-km4";
    service_support::MakeServiceRoot(root);
    platform::VirtualClock clock;
    service_support::HubOnRoot onRoot(clock, root);
    shared::ipen e;
    e.serial = "VARNET_KM400001";
    e.ipv4 = {10, 0, 0, 4};
    onRoot.hub.ethTable.push_back(e);
    CountingIo last;
    for (auto _ : state) {
        CountingIo io;
        std::atomic<std::uint8_t> counter{0};
        auto unit = std::make_unique<service::KM4>("VARNET_KM400001", io, "/nonexistent-km4-bench", false, counter, nullptr);
        onRoot.hub.frameHooks.SetUnitFamily('M', 160, [&](const std::string&, std::span<const std::uint8_t> block) {
            unit->ProcessBlock(block);
            unit->PlayAnnouncements();
        });
        service::Sniffer sniffer(onRoot.hub);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            io.tick = static_cast<std::uint32_t>(i * 5);
            sniffer.DispatchFrame(frames[i]);
        }
        unit->FlushAll();
        benchmark::DoNotOptimize(io.bytes);
        last = io;
    }
    Report(state, last);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_Km4UnitFourLinesThroughDispatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
