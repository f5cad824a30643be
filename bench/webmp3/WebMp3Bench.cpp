// The web player's MP3: one hour of an A-law stereo record converted by
// ConvertWavToMp3 against `sox in.wav -C 16 out.mp3` on the same file in the
// same run (CPU time of the best of two runs each; the ratio is ours/sox, at
// most 1.2 wanted), and the warm cache's first byte and a seek 30 minutes in
// (the time from the request to the bytes in hand).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/acm/Stream.h"
#include "platform/acm/WaveFile.h"
#include "server/web/Mp3Cache.h"
#include "server/web/WebMp3.h"

namespace fs = std::filesystem;
using namespace platform::acm;

namespace {

double Cpu(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return Cpu(r);
}

struct Fixture {
    fs::path dir, wav;
    Fixture() {
        dir = fs::temp_directory_path() / ("pkwebmp3-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        wav = dir / "hour.wav";
        const std::size_t frames = 3600 * 8000;
        std::vector<std::int16_t> pcm(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            pcm[2 * i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * i / 8000.0));
            pcm[2 * i + 1] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 1200 * i / 8000.0));
        }
        std::vector<std::uint8_t> alaw;
        ConvertAll(WaveFormat::Pcm(2, 16),
                   WaveFormat::ALaw(2), {reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2}, alaw);
        auto file = MakeWaveHeader(WaveFormat::ALaw(2), static_cast<std::uint32_t>(alaw.size()));
        file.insert(file.end(), alaw.begin(), alaw.end());
        std::FILE* f = std::fopen(wav.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& Fx() {
    static Fixture f;
    return f;
}

void HourOfAlawOursAgainstSox(benchmark::State& state) {
    double ours = 1e9, sox = 1e9;
    for (auto _ : state) {
        for (int run = 0; run < 2; ++run) {
            const fs::path out = Fx().dir / "ours.mp3";
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const double t0 = SelfCpu();
            const auto o = server::web::ConvertWavToMp3(Fx().wav, fd);
            ours = std::min(ours, SelfCpu() - t0);
            ::close(fd);
            if (o.result != server::web::Mp3Result::kDone) state.SkipWithError("conversion failed");

            const pid_t pid = platform::Spawn("/usr/bin/sox", {"-q", Fx().wav.string(), "-C", "16",
                                                               (Fx().dir / "sox.mp3").string()});
            int status = 0;
            rusage ru{};
            if (pid <= 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("sox failed");
                return;
            }
            sox = std::min(sox, Cpu(ru));
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["sox_s"] = sox;
    state.counters["ours_per_sox"] = ours / sox;
}
BENCHMARK(HourOfAlawOursAgainstSox)->Iterations(1)->Unit(benchmark::kSecond);

void WarmCacheFirstByteAndSeek(benchmark::State& state) {
    server::web::Mp3Cache cache({Fx().dir / "cache"});
    const auto first = cache.Get(Fx().wav);
    if (!first.mp3) {
        state.SkipWithError("conversion failed");
        return;
    }
    const auto seekAt = static_cast<off_t>(first.mp3->Size() / 2);
    double worstFirst = 0, worstSeek = 0;
    std::uint8_t buf[16384];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const auto got = cache.Get(Fx().wav);
        benchmark::DoNotOptimize(::pread(got.mp3->Fd(), buf, sizeof buf, 0));
        const double a = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        const auto again = cache.Get(Fx().wav);
        benchmark::DoNotOptimize(::pread(again.mp3->Fd(), buf, sizeof buf, seekAt));
        const double b = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worstFirst = std::max(worstFirst, a);
        worstSeek = std::max(worstSeek, b);
    }
    state.counters["first_byte_max_ms"] = worstFirst;
    state.counters["seek_max_ms"] = worstSeek;
}
BENCHMARK(WarmCacheFirstByteAndSeek)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
