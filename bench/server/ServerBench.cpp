// The console server under load.
//
// Probe: 1, 16 and 64 consoles at once, each sending ServerProbe requests
// one connection after another, against PKHttp's request server and, in the
// same run, a bare thread-per-connection server that speaks the same
// exchange (read 32 bytes, write 10, read 20, write 10) with nothing else:
// no admission, no dispatch, no connection cap. The line prints
// ours/bare as a ratio of round trips per second (1: as fast as the bare
// server).
//
// Login: logins per second with a full register (650 lines in the four
// register files), each login receiving and decoding the whole reply; the
// line prints logins per second against real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Net.h"
#include "server/TForm1.h"
#include "shared/RegisterFile.h"
#include "shared/UserSettingsFile.h"
#include "sim/ConsoleClient.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProbesPerClient = 300;

// The peer: every connection in a thread of its own, the probe exchange.
class BareServer {
  public:
    BareServer() {
        listener_.Listen("127.0.0.1", 0);
        acceptor_ = std::thread([this] {
            while (auto s = listener_.Accept(-1)) {
                // Finished threads are joined as new ones start, as any
                // thread-per-connection server must.
                threads_.remove_if([](Conn& c) {
                    if (!c.done->load()) return false;
                    c.thread.join();
                    return true;
                });
                auto done = std::make_shared<std::atomic<bool>>(false);
                std::thread t([st = std::move(*s), done]() mutable {
                    char in[32];
                    if (st.ReadExact(in, 32) && st.WriteAll(std::string("100000001\0", 10)) && st.ReadExact(in, 20))
                        st.WriteAll(std::string("100000002\0", 10));
                    st.Close();
                    done->store(true);
                });
                threads_.push_back({std::move(t), done});
            }
        });
    }
    ~BareServer() {
        listener_.Shutdown();
        acceptor_.join();
        for (auto& c : threads_) c.thread.join();
    }
    std::uint16_t Port() const { return listener_.Port(); }

  private:
    platform::net::TcpListener listener_;
    std::thread acceptor_;
    struct Conn {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Conn> threads_;
};

class Root {
  public:
    Root(bool fullRegister) {
        dir_ = fs::temp_directory_path() / ("pkserver-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "PKManager");
        platform::WriteFileAtomic((dir_ / "registry.ini").string(),
                                  "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nbindaddress=127.0.0.1\r\n"
                                  "maxconnections=1000\r\n");
        shared::UserSettings s;
        s.users = {{"admin", "pw", "", "", true, true, true, true}};
        s.monoFormat = {shared::WavFormat::Pcm8Mono(), {}};
        s.stereoFormat = {shared::WavFormat::ALawStereo(), {}};
        const auto bytes = shared::EncodeUserSettings(s, shared::DefaultScrambleKey());
        platform::WriteFileAtomic((dir_ / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
        if (fullRegister) {
            const char* serials[] = {"VARNET_KS0S%04d", "VARNET_KT0S%04d", "VARNET_KM4%05d", "VARNET_KVO%05d"};
            int i = 0;
            for (auto kind : {shared::RegisterKind::KS, shared::RegisterKind::KT, shared::RegisterKind::KM,
                              shared::RegisterKind::KVO}) {
                const shared::RegisterFile file((dir_ / "PKManager").string(), kind);
                file.CreateIfMissing();
                for (int r = 0; r < file.Layout().records; ++r) {
                    char serial[32];
                    std::snprintf(serial, sizeof serial, serials[i], r + 1);
                    std::vector<shared::FieldWrite> f{shared::FieldWrite::Char(3, '+'),
                                                      shared::FieldWrite::Text(5, serial, 15)};
                    for (int k = 0; k < file.Layout().lines; ++k)
                        f.push_back(shared::FieldWrite::Text(file.Layout().LineName(k), "Line " + std::to_string(k), 16));
                    file.Write(r, f, shared::Retry::Times(5));
                }
                ++i;
            }
        }
        hub_ = std::make_unique<server::TForm1>(dir_.string() + "/");
        hub_->FormCreate();
    }
    ~Root() {
        hub_.reset();
        fs::remove_all(dir_);
    }
    std::uint16_t Port() const { return hub_->ConsolePort(); }

  private:
    fs::path dir_;
    std::unique_ptr<server::TForm1> hub_;
};

// Round trips per second of `clients` consoles probing `port` at once.
double ProbeRate(std::uint16_t port, int clients) {
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            sim::ConsoleClient client("127.0.0.1", port);
            for (int i = 0; i < kProbesPerClient; ++i)
                if (!client.Probe()) ++failures;
        });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures > 0) return 0;
    return clients * kProbesPerClient / seconds;
}

void BM_ProbeAgainstBare(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    Root root(false);
    BareServer bare;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours = ProbeRate(root.Port(), clients);
        peer = ProbeRate(bare.Port(), clients);
    }
    state.counters["ours_per_s"] = ours;
    state.counters["bare_per_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_ProbeAgainstBare)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoginFullRegister(benchmark::State& state) {
    Root root(true);
    sim::ConsoleClient client("127.0.0.1", root.Port());
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto answer = client.Login("admin", "pw");
        lines = answer.reply.lines.size();
        if (answer.outcome != shared::console::LoginOutcome::Accepted) state.SkipWithError("login refused");
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["logins_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoginFullRegister)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
