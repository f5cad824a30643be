// PKService at the capacity of its register files: 25 KT units (8 channels,
// 192000 bytes/s each) and 5 KS units (30 channels, 512000 bytes/s each),
// every one of the 350 channels in a call, served by pkunitsim. Reports the
// share of one core that PKService takes while it records them, and the
// simulator's own share apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "shared/RegisterFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKtUnits = 25, kKsUnits = 5;
constexpr int kMeasureSeconds = 10;

std::string Serial(const char* family, int i) {
    std::ostringstream s;
    s << "VARNET_" << family << "1" << (i < 10 ? "0000" : "000") << i;
    return s.str();
}

// CPU seconds (user and system) the process has used.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int RecordingsIn(const fs::path& temp) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(temp)) n += e.path().filename().string()[0] == '3';
    return n;
}

void BM_ServiceAtCapacity(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("pk-capacity-" + std::to_string(::getpid()));
    const fs::path simFolder = root / "sim";
    fs::remove_all(root);
    for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService", "sim"}) fs::create_directories(root / d);
    fs::copy_file(PK_SERVICE, root / "PKService/PKService");

    // The KS units' records: their idle pattern and every channel named.
    const shared::RegisterFile ks((root / "PKManager").string(), shared::RegisterKind::KS);
    ks.CreateIfMissing();
    for (int i = 0; i < kKsUnits; ++i) {
        std::vector<shared::FieldWrite> f = {
            shared::FieldWrite::Text(shared::RegisterCommon::kSerial, Serial("KS", i + 1), 15),
            shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern1, 0x54),
            shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern2, 0xD5)};
        for (int c = 0; c < 30; ++c)
            f.push_back(shared::FieldWrite::Text(shared::KSRecord::LineName(c), "line " + std::to_string(c + 1), 16));
        ks.Write(i, f, shared::Retry::Once());
    }
    std::ostringstream script;
    for (int i = 1; i <= kKtUnits; ++i) script << "unit " << Serial("KT", i) << " kt rate 192000\n";
    for (int i = 1; i <= kKsUnits; ++i)
        script << "unit " << Serial("KS", i) << " ks rate 512000\nsay " << Serial("KS", i) << " pattern 84 213\n";
    for (int i = 1; i <= kKtUnits; ++i) script << "plug " << Serial("KT", i) << "\n";
    for (int i = 1; i <= kKsUnits; ++i) script << "plug " << Serial("KS", i) << "\n";
    for (int i = 1; i <= kKtUnits; ++i) {
        script << "wait open " << Serial("KT", i) << "\n";
        for (int code : {11, 12, 21, 22, 31, 32, 41, 42})
            script << "say " << Serial("KT", i) << " call " << code << " 3600000\n";
    }
    for (int i = 1; i <= kKsUnits; ++i) {
        script << "wait open " << Serial("KS", i) << "\n";
        for (int c = 1; c <= 30; ++c) script << "say " << Serial("KS", i) << " call " << c << " 3600000\n";
    }
    std::ofstream((root / "script").string()) << script.str();

    const pid_t sim = platform::Spawn(PK_UNITSIM, {"--folder", simFolder.string(), "--script", (root / "script").string()});
    for (int i = 0; i < 500 && !fs::exists(simFolder / "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PHONARK_ROOT", root.c_str(), 1);
    ::setenv("PHONARK_USB", ("sim:" + simFolder.string()).c_str(), 1);
    const pid_t service = platform::Spawn((root / "PKService/PKService").string());
    ::unsetenv("PHONARK_ROOT");
    ::unsetenv("PHONARK_USB");

    // Every channel in its call, then a little more for the first flushes.
    const int channels = kKtUnits * 8 + kKsUnits * 30;
    int recording = 0;
    for (int i = 0; i < 600 && (recording = RecordingsIn(root / "PKManager/TempData")) < channels; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));

    double serviceShare = 0, simShare = 0;
    for (auto _ : state) {
        const double s0 = CpuSeconds(service), u0 = CpuSeconds(sim);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        serviceShare = (CpuSeconds(service) - s0) / wall * 100;
        simShare = (CpuSeconds(sim) - u0) / wall * 100;
    }
    state.counters["channels_recording"] = recording;
    state.counters["service_core_pct"] = serviceShare;
    state.counters["sim_core_pct"] = simShare;
    platform::EndProcess(service, 10000);
    platform::EndProcess(sim, 5000);
    fs::remove_all(root);
}
BENCHMARK(BM_ServiceAtCapacity)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
