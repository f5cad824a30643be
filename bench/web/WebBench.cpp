// The web side of PKHttp (WebServer on a free port over a hub whose index
// holds a million rows of 2024), driven over HTTP by logged-in sessions.
//
// Search pages: a filter sent as the filter form sends it, answered with
// records page 1 (search, paging and the page in one request):
// - one month, every record kept, against the sqlite3 tool running the same
//   SELECT (its start included); the aim is at most 1.5 times its time;
// - one year with the default cap on kept records (webmaxresults), against
//   sqlite3 selecting as many rows; the aim is page 1 within 50 ms.
// Records pages: 64 clients, each its own session and kept-alive
// connection, fetching records page 1 (50 rows) again and again, against a
// bare cpp-httplib server answering the same bytes with as many threads;
// without and with another session searching a month in a loop and record
// requests converting to MP3 in a loop beside them. The aims: at least 0.7
// of the bare server's requests per second, a 99th percentile within 20 ms,
// and within 50 ms beside the searches and conversions.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/BenchTools.h"
#include "platform/acm/WaveFile.h"
#include "platform/acm/WaveFormat.h"
#include "server/web/WebEscape.h"
#include "server/web/WebPages.h"
#include "server/web/WebServer.h"
#include "shared/ArchiveLayout.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Seconds;

namespace {

constexpr int kClients = 64;
constexpr auto kDriveTime = std::chrono::seconds(3);
constexpr int kListenBacklog = 256;  // as the web server listens, for the bare server too

const char* const kMonth = "/new?date1=01.03.2024+00%3A00%3A00&date2=28.03.2024+23%3A59%3A59";
const char* const kYear = "/new?date1=01.01.2024+00%3A00%3A00&date2=31.12.2024+23%3A59%3A59";
const char* const kDay = "/new?date1=05.03.2024+00%3A00%3A00&date2=05.03.2024+23%3A59%3A59";

bench::HubRoot& Root() { return bench::MillionRowsRoot("pkweb-bench"); }

// The web server over the bench root, `maxResults` records kept per search.
struct WebSide {
    explicit WebSide(std::size_t maxResults, int threads = 16) {
        server::web::WebSettings s;
        s.port = 0;
        s.bindAddress = "127.0.0.1";
        s.threads = threads;
        s.maxResults = maxResults;
        web = std::make_unique<server::web::WebServer>(Root().Hub(), s);
        ok = web->Start();
    }
    // A new session's cookie ("PKSESSION=..."), or empty.
    std::string Login() const {
        httplib::Client c("127.0.0.1", web->Port());
        const auto r = c.Post("/", "login=admin&password=a", "application/x-www-form-urlencoded");
        const std::string set = r ? r->get_header_value("Set-Cookie") : "";
        return set.substr(0, set.find(';'));
    }
    std::unique_ptr<server::web::WebServer> web;
    bool ok = false;
};

// GET `path` with `cookie`: the body of a 200 answer, or nullopt.
std::optional<std::string> Get(httplib::Client& c, const std::string& path, const std::string& cookie) {
    const auto r = c.Get(path.c_str(), {{"Cookie", cookie}});
    if (!r || r->status != 200) return std::nullopt;
    return r->body;
}

struct Line {
    std::string name;
    double ours, peer;  // as the column titles say
    std::string peerName;
    double ratio;
    std::string aim;
};
std::vector<Line> lines;

// A search answered with page 1, against sqlite3 selecting the same rows.
void SearchPage(const char* name, const char* path, std::size_t maxResults, const char* fromDay, const char* toDay,
                std::size_t sqliteLimit, const char* aim) {
    benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
        WebSide side(maxResults);
        const std::string cookie = side.Login();
        if (!side.ok || cookie.empty()) {
            state.SkipWithError("no web server or no login");
            return;
        }
        httplib::Client c("127.0.0.1", side.web->Port());
        c.set_read_timeout(120);
        double ours = 0, theirs = 0;
        std::size_t bytes = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            const auto page = Get(c, path, cookie);
            ours = Seconds(t0);
            state.SetIterationTime(ours);
            if (!page) state.SkipWithError("the search page did not come");
            bytes = page ? page->size() : 0;
            theirs = bench::SqliteIndexSelect(Root().Db(), fromDay, toDay, sqliteLimit);
            if (theirs < 0) state.SkipWithError("no sqlite3 tool, or it failed");
        }
        state.counters["page_bytes"] = static_cast<double>(bytes);
        state.counters["time/sqlite3"] = theirs > 0 ? ours / theirs : 0;
        lines.push_back({name, ours * 1000, theirs * 1000, "sqlite3 ms", theirs > 0 ? ours / theirs : 0, aim});
    })->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

struct Load {
    double rps = 0, p99Ms = 0;
    int failures = 0;
};

// `kClients` clients, each GETting `path` over one kept-alive client for
// `kDriveTime`, client i with cookies[i] when given.
Load Drive(int port, const std::string& path, const std::vector<std::string>& cookies) {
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
            auto& mine = times[static_cast<std::size_t>(i)];
            mine.reserve(4096);
            for (const auto end = start + kDriveTime; Clock::now() < end;) {
                const auto t0 = Clock::now();
                const auto r = c.Get(path.c_str(), h);
                if (!r || r->status != 200) ++failures;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (auto& t : clients) t.join();
    const double seconds = Seconds(start);
    std::vector<double> all;
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    Load l;
    l.rps = static_cast<double>(all.size()) / seconds;
    l.p99Ms = all.empty() ? 0 : all[all.size() * 99 / 100];
    l.failures = failures;
    return l;
}

struct RecordFile {
    std::string path;  // its request
    fs::path file;
};

// 16 records of one day of the index given archive files: 10 seconds of
// 8 kHz 16-bit mono each.
std::vector<RecordFile> WriteRecordFiles(const char* date) {
    server::web::WebSearchResult found;
    server::web::SearchWebRecords(Root().Hub(), "admin", {date, "00:00:00", date, "23:59:59", "", "", ""}, 16, found);
    constexpr std::uint32_t kData = 160000;
    const auto header = platform::acm::MakeWaveHeader(platform::acm::WaveFormat::Pcm(1, 16), kData);
    std::vector<RecordFile> made;
    for (const auto& r : found.records) {
        const std::string day = server::web::RecordDay(r), file = server::web::RecordFileName(r);
        const std::string hhmmss = file.substr(r.line.size(), 6);
        const fs::path dir = shared::ArchiveDayFolder(Root().Archive(), day);
        fs::create_directories(dir);
        const fs::path f = dir / shared::ArchiveFileName(r.line, hhmmss);
        std::string bytes(header.begin(), header.end());
        for (std::uint32_t i = 0; i < kData / 2; ++i) {  // a tone, so the encoder has work
            const auto v = static_cast<std::int16_t>((i % 40 < 20 ? 1 : -1) * 8000);
            bytes.push_back(static_cast<char>(v & 0xff));
            bytes.push_back(static_cast<char>((v >> 8) & 0xff));
        }
        std::ofstream(f, std::ios::binary) << bytes;
        made.push_back({"/" + day + "/" + server::web::UrlComponent(file), f});
    }
    return made;
}

// A bare cpp-httplib server answering `page` at "/records/1" with a thread
// per client, listening with the web server's backlog.
struct BareServer {
    BareServer(const std::string& page, bool noDelay) : body(page) {
        http.new_task_queue = [] { return new httplib::ThreadPool(kClients); };
        http.set_tcp_nodelay(noDelay);
        http.set_socket_options([this](socket_t sock) {
            httplib::default_socket_options(sock);
            socket = sock;
        });
        http.Get("/records/1", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/html; charset=windows-1251");
        });
        port = http.bind_to_any_port("127.0.0.1");
        if (socket >= 0) ::listen(socket, kListenBacklog);
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BareServer() {
        http.stop();
        thread.join();
    }
    const std::string body;
    httplib::Server http;
    socket_t socket = -1;
    int port = 0;
    std::thread thread;
};

void RecordsPages(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    WebSide side(server::web::WebSettings{}.maxResults, kClients);
    if (!side.ok) {
        state.SkipWithError("no web server");
        return;
    }
    std::vector<std::string> cookies;
    httplib::Client setup("127.0.0.1", side.web->Port());
    setup.set_read_timeout(120);
    for (int i = 0; i < kClients; ++i) {
        cookies.push_back(side.Login());
        if (cookies.back().empty() || !Get(setup, kDay, cookies.back())) {
            state.SkipWithError("a session could not log in and search");
            return;
        }
    }
    const std::string body = Get(setup, "/records/1", cookies[0]).value_or("");

    // The bare servers: the library's defaults as the web server has them,
    // and with TCP_NODELAY (the answer's header and body are two sends, so
    // with Nagle's rule the body waits for the client's delayed ACK).
    BareServer bare(body, false), bareNoDelay(body, true);

    // Beside the pages: a session searching a month in a loop, and record
    // requests that always convert (each file's time changes before it is
    // asked for, so the cache holds no answer for it).
    std::atomic<int> searches{0}, conversions{0}, sideFailures{0};
    std::vector<std::jthread> others;
    std::vector<RecordFile> records;
    if (busy) {
        records = WriteRecordFiles("10.03.2024");
        const std::string searcher = side.Login(), listener = side.Login();
        const std::string recordsOf = "/new?date1=10.03.2024+00%3A00%3A00&date2=10.03.2024+23%3A59%3A59";
        if (records.empty() || !Get(setup, recordsOf, listener)) {
            state.SkipWithError("no records to convert");
            return;
        }
        const int port = side.web->Port();
        others.emplace_back([&, searcher, port](std::stop_token st) {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(120);
            while (!st.stop_requested()) (Get(c, kMonth, searcher) ? searches : sideFailures)++;
        });
            for (int t = 0; t < 2; ++t)  // as many as the conversions the server runs at once (webmaxconversions)
            others.emplace_back([&, listener, port, t](std::stop_token st) {
                httplib::Client c("127.0.0.1", port);
                c.set_read_timeout(120);
                for (std::size_t k = static_cast<std::size_t>(t); !st.stop_requested(); k += 2) {
                    const RecordFile& r = records[k % records.size()];
                    const auto now = fs::file_time_type::clock::now();
                    fs::last_write_time(r.file, now + std::chrono::seconds(static_cast<long>(k)));
                    (Get(c, r.path, listener) ? conversions : sideFailures)++;
                }
            });
    }
    Load ours, peer, peerNoDelay;
    for (auto _ : state) {
        peer = Drive(bare.port, "/records/1", {});
        peerNoDelay = Drive(bareNoDelay.port, "/records/1", {});
        ours = Drive(side.web->Port(), "/records/1", cookies);
    }
    // Counted before the stop, which ends the requests in flight (503).
    const int searched = searches, converted = conversions, sideFailed = sideFailures;
    for (auto& t : others) t.request_stop();
    side.web->Stop();
    others.clear();
    state.counters["ours_rps"] = ours.rps;
    state.counters["bare_rps"] = peer.rps;
    state.counters["bare_nodelay_rps"] = peerNoDelay.rps;
    state.counters["ratio"] = ours.rps / peer.rps;
    state.counters["p99_ms"] = ours.p99Ms;
    state.counters["bare_p99_ms"] = peer.p99Ms;
    state.counters["bare_nodelay_p99_ms"] = peerNoDelay.p99Ms;
    state.counters["failures"] = ours.failures;
    state.counters["searches"] = searched;
    state.counters["conversions"] = converted;
    state.counters["side_failures"] = sideFailed;
    state.counters["page_bytes"] = static_cast<double>(body.size());
    const std::string name = busy ? "64 clients, records page 1, beside searches and MP3 conversions"
                                  : "64 clients, records page 1";
    lines.push_back({name + ": req/s", ours.rps, peer.rps, "bare req/s", ours.rps / peer.rps, ">= 0.7"});
    lines.push_back({name + ": req/s", ours.rps, peerNoDelay.rps, "bare req/s, TCP_NODELAY",
                     ours.rps / peerNoDelay.rps, ">= 0.7"});
    lines.push_back({name + ": p99 ms", ours.p99Ms, peer.p99Ms, "bare p99 ms", peer.p99Ms > 0 ? ours.p99Ms / peer.p99Ms : 0,
                     busy ? "ours <= 50 ms" : "ours <= 20 ms"});
    lines.push_back({name + ": p99 ms", ours.p99Ms, peerNoDelay.p99Ms, "bare p99 ms, TCP_NODELAY",
                     peerNoDelay.p99Ms > 0 ? ours.p99Ms / peerNoDelay.p99Ms : 0,
                     busy ? "ours <= 50 ms" : "ours <= 20 ms"});
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SearchPage("search page 1: one month of 1M rows, all kept", kMonth, 1'000'000, "20240301", "20240328", 0,
               "<= 1.5");
    const std::size_t cap = server::web::WebSettings{}.maxResults;
    SearchPage("search page 1: one year of 1M rows, default cap", kYear, cap, "20240101", "20241231", cap + 1,
               "ours <= 50 ms");
    benchmark::RegisterBenchmark("records pages", RecordsPages)
        ->Arg(0)
        ->Arg(1)
        ->ArgName("busy")
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-82s %10s %12s %10s  %s\n", "web side", "ours", "peer", "ours/peer", "aim");
    for (const auto& l : lines)
        std::printf("%-82s %10.1f %12.1f %10.3f  %s (peer: %s)\n", l.name.c_str(), l.ours, l.peer, l.ratio,
                    l.aim.c_str(), l.peerName.c_str());
    return 0;
}
