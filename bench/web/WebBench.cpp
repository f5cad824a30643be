// 64 browsers, each with its own session, fetching records page 1 (50 rows)
// again and again over kept-alive connections, against a bare cpp-httplib
// server answering a fixed page of the same size with the same threads.
// Prints requests per second as a ratio to the bare server (above 0.7 is
// the aim) and the 99th percentile of the answer times, without and with
// MP3 conversions running beside it.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Files.h"
#include "platform/acm/WaveFile.h"
#include "platform/acm/WaveFormat.h"
#include "server/TForm1.h"
#include "server/web/WebServer.h"
#include "shared/UserSettingsFile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 64;
constexpr int kThreads = 64;  // one per client (webthreads), for both servers

struct Load {
    double rps = 0;
    double p99Ms = 0;
    int failures = 0;
};

// `kClients` clients, each `perClient` GETs of `path` with `cookies[i]`.
Load Drive(int port, const std::string& path, const std::vector<std::string>& cookies, int perClient) {
    std::vector<std::vector<double>> times(kClients);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            httplib::Headers h;
            if (!cookies.empty()) h.emplace("Cookie", cookies[static_cast<std::size_t>(i)]);
            for (int k = 0; k < perClient; ++k) {
                const auto t0 = Clock::now();
                const auto r = c.Get(path.c_str(), h);
                if (!r || r->status != 200) ++failures;
                times[static_cast<std::size_t>(i)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    Load l;
    l.rps = static_cast<double>(all.size()) / seconds;
    l.p99Ms = all.empty() ? 0 : all[all.size() * 99 / 100];
    l.failures = failures;
    return l;
}

void BM_RecordsPage(benchmark::State& state) {
    const bool converting = state.range(0) != 0;
    const fs::path root = fs::temp_directory_path() / ("pkwebbench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "PKManager");
    fs::create_directories(root / "archive/VoiceData/20240305");
    shared::UserSettings users;
    users.users = {{"admin", "pw", "", "", true, true, true, true}};
    users.archiveRoot = (root / "archive").string();
    const auto bytes = shared::EncodeUserSettings(users, shared::DefaultScrambleKey());
    platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
    // Records of 10 minutes of silence each, converted while the pages are fetched.
    std::vector<server::web::RecData> records;
    for (int i = 0; i < 120; ++i) {
        const std::string line = "Линия " + std::to_string(i);
        records.push_back({line, "05.03.2024", "08:00:00", "00:10:00", "101", "5551234", "777"});
        const auto header = platform::acm::MakeWaveHeader(platform::acm::WaveFormat::Pcm(1, 16), 9600000);
        const fs::path f = root / "archive/VoiceData/20240305" / (line + "080000.wav");
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                 static_cast<std::streamsize>(header.size()));
        fs::resize_file(f, header.size() + 9600000);
    }
    server::TForm1 hub(root.string() + "/");
    hub.LoadDataFile();
    server::web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.threads = kThreads;
    settings.sessions.maxSessions = 1024;
    server::web::WebServer web(hub, settings,
                               [&](server::TForm1&, const std::string&, const server::web::WebFilter&, std::size_t,
                                   server::web::WebSearchResult& r) { r.records = records; });
    web.Start();
    std::vector<std::string> cookies;
    httplib::Client login("127.0.0.1", web.Port());
    for (int i = 0; i < kClients; ++i) {
        const auto r = login.Post("/", "login=admin&password=pw", "application/x-www-form-urlencoded");
        const std::string set = r ? r->get_header_value("Set-Cookie") : "";
        cookies.push_back(set.substr(0, set.find(';')));
        httplib::Headers h{{"Cookie", cookies.back()}};
        login.Get("/new?date1=05.03.2024+00%3A00%3A00&date2=05.03.2024+23%3A59%3A59", h);
    }
    const auto page = login.Get("/records/1", {{"Cookie", cookies[0]}});
    const std::string body = page ? page->body : std::string();

    httplib::Server bare;
    bare.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    bare.Get("/records/1", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=windows-1251");
    });
    const int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::jthread conversions;
    if (converting)
        conversions = std::jthread([&](std::stop_token st) {
            httplib::Client c("127.0.0.1", web.Port());
            c.set_read_timeout(60);
            for (int i = 0; i < 120 && !st.stop_requested(); ++i)
                c.Get(("/20240305/%CB%E8%ED%E8%FF%20" + std::to_string(i) + "080000.wav").c_str(),
                      {{"Cookie", cookies[0]}});
        });
    Load ours, peer;
    for (auto _ : state) {
        peer = Drive(barePort, "/records/1", {}, 100);
        ours = Drive(web.Port(), "/records/1", cookies, 100);
    }
    conversions.request_stop();
    web.Stop();
    if (conversions.joinable()) conversions.join();
    bare.stop();
    bareThread.join();
    state.counters["ours_rps"] = ours.rps;
    state.counters["bare_rps"] = peer.rps;
    state.counters["ratio"] = ours.rps / peer.rps;
    state.counters["p99_ms"] = ours.p99Ms;
    state.counters["bare_p99_ms"] = peer.p99Ms;
    state.counters["failures"] = ours.failures;
    state.counters["page_bytes"] = static_cast<double>(body.size());
    fs::remove_all(root);
}
BENCHMARK(BM_RecordsPage)->Arg(0)->Arg(1)->ArgName("converting")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
