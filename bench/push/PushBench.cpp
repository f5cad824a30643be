// Event pushes to many consoles through the per-console senders.
//
// FanOut: one DeviceStates to 1 and to 50 consoles (127.0.0.2 ...), the time
// until the last console has it; then the same 50 with 10 black-holed
// consoles beside them. Counters: ratio50 (50 consoles against one, target
// at most 3) and ratioDead (with the dead ones against without, at most 1.5).
//
// LinePushes: 40 line pushes a second for 10 s to 50 consoles; counter lost
// (pushes that never arrived, target 0).
//
// Live: 20 consoles listen to 20 lines; each round flushes one second of
// audio (16000 bytes) into each of the 20 recordings; counters p50_ms and
// p99_ms of the delay from a flush to its chunk at the console (each console
// is looked at in turn after the flushes, so a delay is at most as late as
// that look).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "server/TForm1.h"
#include "shared/ConsoleProtocol.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConsoleClient.h"
#include "sim/PushReceiver.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"
#include <algorithm>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

using Mode = sim::PushReceiver::Mode;
using Steady = std::chrono::steady_clock;

struct Bed {
    fs::path root;
    std::unique_ptr<server::TForm1> hub;
    std::vector<std::unique_ptr<sim::PushReceiver>> healthy, dead;
    std::uint16_t port = 0;

    Bed(int healthyCount, int deadCount) {
        root = fs::temp_directory_path() / ("pkbench-push-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "PKManager/TempData");
        auto add = [&](std::vector<std::unique_ptr<sim::PushReceiver>>& to, int n, Mode mode, int first) {
            for (int i = 0; i < n; ++i) {
                auto r = std::make_unique<sim::PushReceiver>();
                if (!r->Start("127.0.0." + std::to_string(first + i), port, mode)) std::abort();
                port = r->Port();
                to.push_back(std::move(r));
            }
        };
        add(healthy, healthyCount, Mode::Normal, 2);
        add(dead, deadCount, Mode::BlackHole, 100);
        platform::WriteFileAtomic((root / "registry.ini").string(),
                                  "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nbindaddress=127.0.0.1\r\npushport=" +
                                      std::to_string(port) + "\r\n");
        shared::UserSettings s;
        s.users = {{"admin", "pw", "", "", true, true, true, true}};
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
        hub = std::make_unique<server::TForm1>(root.string() + "/");
        if (!hub->FormCreate()) std::abort();
        for (int i = 0; i < healthyCount; ++i) hub->RegisterConsole("127.0.0." + std::to_string(2 + i), "admin");
        for (int i = 0; i < deadCount; ++i) hub->RegisterConsole("127.0.0." + std::to_string(100 + i), "admin");
    }
    ~Bed() {
        hub.reset();
        healthy.clear();
        dead.clear();
        fs::remove_all(root);
    }
    // Waits until every healthy console holds `n` pushes.
    bool All(std::size_t n, int ms = 30000) {
        for (auto& r : healthy)
            if (!r->WaitFor(n, ms)) return false;
        return true;
    }
};

std::string States() {
    shared::console::DeviceStates s;
    for (int i = 0; i < 5; ++i) s.kt.push_back({"VARNET_KT10000" + std::to_string(i), true, 100, ""});
    return shared::console::EncodeDeviceStates(s);
}

// Mean seconds from the pass until the last healthy console has the push.
double FanOutSeconds(int healthy, int dead, int rounds) {
    Bed bed(healthy, dead);
    const std::string message = States();
    double total = 0;
    for (int r = 1; r <= rounds; ++r) {
        const auto began = Steady::now();
        bed.hub->PushToConsoles(message);
        if (!bed.All(static_cast<std::size_t>(r))) return -1;
        total += std::chrono::duration<double>(Steady::now() - began).count();
    }
    return total / rounds;
}

void BM_FanOut(benchmark::State& state) {
    double one = 0, fifty = 0, withDead = 0;
    for (auto _ : state) {
        one = FanOutSeconds(1, 0, 20);
        fifty = FanOutSeconds(50, 0, 20);
        withDead = FanOutSeconds(50, 10, 20);
    }
    state.counters["one_ms"] = one * 1000;
    state.counters["fifty_ms"] = fifty * 1000;
    state.counters["fifty_dead_ms"] = withDead * 1000;
    state.counters["ratio50"] = fifty / one;
    state.counters["ratioDead"] = withDead / fifty;
}
BENCHMARK(BM_FanOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinePushes(benchmark::State& state) {
    std::size_t lost = 0;
    for (auto _ : state) {
        Bed bed(50, 0);
        const int count = 400;  // 40 a second for 10 s
        const auto began = Steady::now();
        for (int i = 0; i < count; ++i) {
            bed.hub->PushToConsoles(i % 2 ? shared::console::EncodeLineIdle({"1", "VARNET_KT100005", "11"})
                                          : shared::console::EncodeLineActive({"VARNET_KT100005", "11"}));
            std::this_thread::sleep_until(began + std::chrono::milliseconds(25 * (i + 1)));
        }
        bed.All(count, 10000);
        for (auto& r : bed.healthy) lost += count - std::min<std::size_t>(count, r->Received().size());
    }
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_LinePushes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

void BM_Live(benchmark::State& state) {
    std::vector<double> delays;
    for (auto _ : state) {
        Bed bed(20, 0);
        const auto header = shared::MakeWavHeader(shared::WavHeaderForm::Short44, shared::WavFormat::ALawStereo(), 0);
        std::vector<std::string> paths;
        std::vector<std::thread> sessions;
        for (int i = 0; i < 20; ++i) {
            const std::string name =
                shared::RecordingFileName{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KS000001", std::to_string(i + 1)}.Make();
            paths.push_back((bed.root / "PKManager/TempData" / name).string());
            Append(paths.back(), std::string(header.begin(), header.end()));
        }
        for (int i = 0; i < 20; ++i)
            sessions.emplace_back([&, i] {
                sim::ConsoleClient c("127.0.0.1", bed.hub->ConsolePort(), "127.0.0." + std::to_string(2 + i), 600000);
                c.StartListening("VARNET_KS000001" + std::to_string(i + 1));
            });
        auto audio = [](const std::vector<sim::ReceivedPush>& got) {
            for (const auto& p : got)
                if (p.letter == 'e') return p.body.size();
            return std::size_t{0};
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the sessions are set up
        const std::string second(16000, '\x55');
        for (std::size_t round = 1; round <= 10; ++round) {
            const auto t0 = Steady::now();
            for (const auto& p : paths) Append(p, second);
            for (int i = 0; i < 20; ++i) {
                bed.healthy[i]->WaitUntil([&](const auto& got) { return audio(got) >= round * 16000; }, 10000);
                delays.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
            }
            std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
        }
        for (int i = 0; i < 20; ++i)
            sim::ConsoleClient("127.0.0.1", bed.hub->ConsolePort(), "127.0.0." + std::to_string(2 + i)).StopListening();
        for (auto& t : sessions) t.join();
    }
    std::sort(delays.begin(), delays.end());
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p99_ms"] = delays[delays.size() * 99 / 100];
}
BENCHMARK(BM_Live)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
