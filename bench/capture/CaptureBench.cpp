// The Ethernet capture road as a multiple of real time: a 60 s capture file
// of 40 concurrent A-law calls forwarded by one unit (both directions, 20 ms
// packets, the call's addresses after each packet) read through the file
// capture, dispatched frame by frame and recorded into real call files on a
// temporary root. Reports x_realtime (seconds of the 40 calls per second of
// CPU), core_pct_per_call (share of one core one call takes at real time)
// and ratio: the CPU time of `tcpdump -r FILE -w /dev/null` on the same file
// divided by ours (at least 0.5 is the aim); ratio_file the same against
// `tcpdump -r FILE -w OUT`, which, like us, writes what it read into a file
// on the same disk; ratio_nn against `tcpdump -nn -r FILE > /dev/null`
// (each frame decoded and printed).
//
// The same program makes the inputs of bench/capture_live.sh:
//   bench_capture --make-capture FILE   the capture file
//   bench_capture --make-root DIR       an install root that knows the unit
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/PacketSource.h"
#include "platform/Process.h"
#include "service/Sniffer.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/RegisterFile.h"
#include "sim/UnitFrames.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 40;
constexpr int kSeconds = 60;
const std::string kUnit = "VARNET_KVO00021";
const shared::Ipv4Address kUnitIp{192, 0, 2, 10}, kCallA{198, 51, 100, 1}, kCallB{198, 51, 100, 2};

// The unit's own frame (its MAC at the start of the payload), by which the
// capture learns the unit's address; then each 20 ms one packet of every
// call in each direction. A real unit repeats its frame every second.
bool MakeCapture(const std::string& path) {
    auto writer = platform::PcapWriter::Create(path);
    if (!writer) return false;
    const auto mac = shared::MacUnitEntry(kUnit)->mac;
    std::vector<std::uint8_t> own(mac.begin(), mac.end());
    own.resize(20, 0);
    const std::int64_t t0 = 1709625600000000;
    for (int slot = 0; slot < kSeconds * 50; ++slot) {
        const std::int64_t t = t0 + slot * 20000;
        if (slot % 50 == 0) writer->Write(sim::ForwardedFrame(kUnitIp, 5000, 5000, own, {}, {}, false), t);
        for (int c = 0; c < kCalls; ++c) {
            const auto a = static_cast<std::uint16_t>(20000 + 2 * c), b = static_cast<std::uint16_t>(40000 + 2 * c);
            const auto seq = static_cast<std::uint16_t>(slot);
            const auto ts = static_cast<std::uint32_t>(slot * 160);
            writer->Write(sim::ForwardedFrame(kUnitIp, a, b, sim::AlawRtp(static_cast<std::uint8_t>(c * 5 + 1), seq, ts),
                                              kCallA, kCallB),
                          t + 200 * (2 * c));
            writer->Write(sim::ForwardedFrame(kUnitIp, b, a, sim::AlawRtp(static_cast<std::uint8_t>(c * 5 + 2), seq, ts),
                                              kCallB, kCallA),
                          t + 200 * (2 * c + 1));
        }
    }
    writer->Flush();
    return true;
}

// The unit in the KVO register file, its settings saying Ethernet.
bool MakeRoot(const fs::path& root) {
    service_support::MakeServiceRoot(root);
    const std::string manager = (root / "PKManager").string();
    const auto f = shared::FieldWrite::Text(shared::RegisterCommon::kSerial, kUnit, 15);
    const shared::RegisterFile kvo(manager, shared::RegisterKind::KVO);
    if (!kvo.CreateIfMissing() || !kvo.Write(0, std::span(&f, 1), shared::Retry::Once())) return false;
    std::string settings(200, '\0');
    std::copy(kUnitIp.begin(), kUnitIp.end(), settings.begin());
    settings[shared::kVoipTransferModeAt] = 2;
    return platform::WriteFileAtomic(shared::DeviceSettingsPath(manager, kUnit), settings);
}

double ProcessCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU time (user and system) of a shell command; negative when it failed.
double ChildCpu(const std::string& command) {
    const pid_t pid = platform::Spawn("/bin/sh", {"-c", command});
    if (pid <= 0) return -1;
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

struct Input {
    Input() : dir(fs::temp_directory_path() / ("pkcapturebench-" + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ok = MakeCapture(File());
    }
    ~Input() { fs::remove_all(dir); }
    std::string File() const { return (dir / "calls.pcap").string(); }
    fs::path dir;
    bool ok = false;
};

void BM_Capture40ForwardedALawCalls(benchmark::State& state) {
    static Input input;
    if (!input.ok) {
        state.SkipWithError("the capture file cannot be made");
        return;
    }
    double ours = 0, peer = 0, peerFile = 0, peerText = 0;
    std::uint64_t recorded = 0;
    for (auto _ : state) {
        const fs::path root = input.dir / "root";
        service_support::MakeServiceRoot(root);
        std::string error;
        auto file = platform::OpenCaptureFile(input.File(), {}, &error);
        if (!file) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double cpu0 = ProcessCpu();
        {
            platform::VirtualClock clock;
            service_support::HubOnRoot onRoot(clock, root);
            onRoot.hub.RegisterMacDevice(kUnit);
            service::Sniffer sniffer(onRoot.hub);
            std::int64_t second = -1;
            platform::CapturedFrame frame;
            while (file->Next(frame, std::chrono::milliseconds(0), {}) == platform::NextResult::kFrame) {
                const std::int64_t s = frame.timestampUs / 1000000;
                if (second >= 0 && s != second) clock.Advance(1000);
                second = s;
                sniffer.DispatchFrame(frame.bytes);
            }
            // Every whole second is in its file by now (the hub's own
            // shutdown would add the hand-over of the files and a search
            // for left-over programs, no part of the capture road).
        }
        const double spent = ProcessCpu() - cpu0;
        ours += spent;
        state.SetIterationTime(spent);
        recorded = 0;
        for (const auto& e : platform::ListFolder((root / "PKManager/TempData").string()))
            if (e.name.ends_with(".wav")) recorded += e.size;
        fs::remove_all(root);
        const double tcpdump = ChildCpu("tcpdump -r '" + input.File() + "' -w /dev/null 2>/dev/null");
        if (tcpdump < 0) {
            state.SkipWithError("tcpdump -r failed");
            return;
        }
        peer += tcpdump;
        const std::string out = (input.dir / "copy.pcap").string();
        const double tcpdumpFile = ChildCpu("tcpdump -r '" + input.File() + "' -w '" + out + "' 2>/dev/null");
        fs::remove(out);
        if (tcpdumpFile < 0) {
            state.SkipWithError("tcpdump -r -w failed");
            return;
        }
        peerFile += tcpdumpFile;
        const double tcpdumpText = ChildCpu("tcpdump -nn -r '" + input.File() + "' > /dev/null 2>&1");
        if (tcpdumpText < 0) {
            state.SkipWithError("tcpdump -nn -r failed");
            return;
        }
        peerText += tcpdumpText;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["x_realtime"] = kSeconds * n / ours;
    state.counters["core_pct_per_call"] = ours / n / (kSeconds * kCalls) * 100;
    state.counters["tcpdump_s"] = peer / n;
    state.counters["ratio"] = peer / ours;
    state.counters["ratio_file"] = peerFile / ours;
    state.counters["ratio_nn"] = peerText / ours;
    state.counters["recorded_MB"] = static_cast<double>(recorded) / 1e6;
}

BENCHMARK(BM_Capture40ForwardedALawCalls)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-capture") == 0) return MakeCapture(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--make-root") == 0) return MakeRoot(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
