#include "server/web/WebServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/TextLog.h"
#include "platform/Worker.h"
#include "server/TForm1.h"
#include "server/web/WebForm.h"
#include "server/web/WebPages.h"
#include "server/web/WebResources.h"
#include "server/web/WebSearch.h"
#include "shared/DateTime.h"
#include "shared/ArchiveLayout.h"
#include "shared/Text.h"

namespace server::web {

namespace {

constexpr const char* kHtml = "text/html; charset=windows-1251";
constexpr int kListenBacklog = 256;

template <class T>
void Number(const platform::Registry& r, const char* name, T& out, std::uint64_t low, std::uint64_t high) {
    if (const auto v = r.ReadNumber(kServerKey, name); v && *v >= low && *v <= high) out = static_cast<T>(*v);
}

// A counted number of slots; a taker waits at most `waitMs` or until stop.
class Slots {
  public:
    explicit Slots(int n) : free_(std::max(n, 1)) {}
    bool Take(std::stop_token stop, int waitMs) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, stop, std::chrono::milliseconds(waitMs), [&] { return free_ > 0; }) &&
               (--free_, true);
    }
    void Give() {
        {
            std::lock_guard lock(m_);
            ++free_;
        }
        cv_.notify_one();
    }

  private:
    std::mutex m_;
    std::condition_variable_any cv_;
    int free_;
};

struct SlotHold {
    Slots& slots;
    ~SlotHold() { slots.Give(); }
};

// What a session keeps: the stored filter and the last search's records.
struct SessionState {
    bool hasFilter = false;
    WebFilter filter;
    std::shared_ptr<const WebSearchResult> result = std::make_shared<WebSearchResult>();
};

SessionState& StateOf(WebSession& s) {
    if (!s.state) s.state = std::make_shared<SessionState>();
    return *std::static_pointer_cast<SessionState>(s.state);
}

// The rights of a user as a session remembers them: a change of the
// password, the extensions, the rights or the administrator's place ends
// the sessions of that user.
std::string StampOf(const shared::UserData& u, bool administrator) {
    return std::string(administrator ? "A" : "U") + (u.mayListen ? "l" : "-") + (u.maySetup ? "s" : "-") +
           (u.mayDelete ? "d" : "-") + "\x1f" + u.extensions + "\x1f" +
           std::to_string(std::hash<std::string>{}(u.password));
}

WebAnswer Page(std::string body, int status = 200) {
    WebAnswer a;
    a.status = status;
    a.contentType = kHtml;
    a.body = std::move(body);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

WebAnswer Status(int status) {
    WebAnswer a;
    a.status = status;
    a.contentType = "text/plain; charset=windows-1251";
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

WebAnswer Redirect(const std::string& to) {
    WebAnswer a = Status(303);
    a.headers.emplace_back("Location", to);
    return a;
}

// A page number: an optional minus and decimal digits; a number too large
// for 64 bits is taken as the largest (a page beyond the last).
std::optional<std::int64_t> PageNumber(std::string_view t) {
    bool negative = false;
    if (!t.empty() && t.front() == '-') negative = true, t.remove_prefix(1);
    if (t.empty() || t.size() > 64 || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : t) {
        if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
            n = std::numeric_limits<std::int64_t>::max();
            break;
        }
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// Reads a resource file under `res`, each step opened without following a
// link; regular files only.
std::optional<std::string> ReadResource(const std::string& res, std::string_view file) {
    int dir = ::open(res.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    std::string_view rest = file;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(dir, part.c_str(), flags);
        ::close(dir);
        if (next < 0) return std::nullopt;
        dir = next;
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(dir, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024 * 1024) {
        std::string data(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const auto n = ::pread(dir, data.data() + got, data.size() - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        out = std::move(data);
    }
    ::close(dir);
    return out;
}

}  // namespace

WebSettings WebSettings::Load(const platform::Registry& r, const ServerSettings& console) {
    WebSettings s;
    s.bindAddress = console.bindAddress;
    if (const auto a = r.ReadText(kServerKey, "webbindaddress"); a && shared::IsIpv4Text(*a)) s.bindAddress = *a;
    Number(r, "webport", s.port, 0, 65535);
    Number(r, "webthreads", s.threads, 1, 1024);
    Number(r, "webmaxrequestbytes", s.maxRequestBytes, 1024, 16u * 1024 * 1024);
    Number(r, "webreadtimeoutms", s.readTimeoutMs, 10, 600000);
    Number(r, "webwritetimeoutms", s.writeTimeoutMs, 10, 600000);
    Number(r, "webkeepalivems", s.keepAliveMs, 10, 600000);
    Number(r, "websessionidlems", s.sessions.idleMs, 1000, 0xFFFFFFFFu / 2);
    Number(r, "websessionlifetimems", s.sessions.lifetimeMs, 1000, 0xFFFFFFFFu / 2);
    Number(r, "webmaxsessions", s.sessions.maxSessions, 1, 100000);
    Number(r, "webmaxresults", s.maxResults, 1, 10000000);
    std::uint64_t mb = s.mp3CacheBytes / (1024 * 1024);
    Number(r, "webmp3cachemb", mb, 1, 1024 * 1024);
    s.mp3CacheBytes = mb * 1024 * 1024;
    Number(r, "webmaxsearches", s.maxSearches, 1, 1024);
    Number(r, "webmaxconversions", s.maxConversions, 1, 1024);
    return s;
}

std::optional<ByteRange> ParseByteRange(std::string_view h, std::uint64_t size, bool* unsatisfiable) {
    *unsatisfiable = false;
    const auto t = shared::Trim(h);
    if (!t.starts_with("bytes=")) return std::nullopt;
    const auto ranges = shared::Trim(t.substr(6));
    if (ranges.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: the whole file
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view d, std::uint64_t& out) {
        d = shared::Trim(d);
        if (d.empty() || d.size() > 19 || d.find_first_not_of("0123456789") != std::string_view::npos) return false;
        out = 0;
        for (const char c : d) out = out * 10 + static_cast<std::uint64_t>(c - '0');
        return true;
    };
    std::uint64_t a = 0, b = 0;
    const auto first = ranges.substr(0, dash), second = ranges.substr(dash + 1);
    if (shared::Trim(first).empty()) {  // the last b bytes
        if (!num(second, b)) return std::nullopt;
        if (b == 0 || size == 0) {
            *unsatisfiable = true;
            return ByteRange{1, 0};
        }
        return ByteRange{size - std::min(b, size), size - 1};
    }
    if (!num(first, a)) return std::nullopt;
    if (shared::Trim(second).empty())
        b = size ? size - 1 : 0;
    else if (!num(second, b) || b < a)
        return std::nullopt;
    if (a >= size) {
        *unsatisfiable = true;
        return ByteRange{1, 0};
    }
    return ByteRange{a, std::min(b, size - 1)};
}

// ---------------------------------------------------------------------------

struct WebHandler::Impl {
    Impl(TForm1& h, const WebSettings& s, platform::Clock& clock, WebSearchFn fn)
        : hub(h),
          search(std::move(fn)),
          settings(s),
          sessions(clock, s.sessions),
          searches(s.maxSearches),
          conversions(s.maxConversions),
          // Only a conversion takes a slot: answers from the cache, and
          // requests waiting for a conversion already running, take none.
          cache(Mp3CacheSettings{h.managerFolder + "/webcache", s.mp3CacheBytes},
                [this](const std::filesystem::path& wav, int out, std::stop_token stop) {
                    if (!conversions.Take(stop, kSlotWaitMs)) {
                        Mp3Outcome busy;
                        busy.result = Mp3Result::kStopped;
                        busy.error = "no conversion slot";
                        return busy;
                    }
                    SlotHold hold{conversions};
                    return ConvertWavToMp3(wav, out, stop);
                }) {}

    TForm1& hub;
    const WebSearchFn search;
    const WebSettings settings;
    WebSessions sessions;
    Slots searches, conversions;
    Mp3Cache cache;

    std::shared_ptr<WebSession> SessionOf(const WebRequest& rq);
    WebAnswer Login(const WebRequest& rq, const std::vector<FormField>& form,
                    const std::shared_ptr<WebSession>& old);
    WebAnswer LinesPage(const std::string& login);
    WebAnswer FilterPage(WebSession& s);
    WebAnswer RecordsPage(WebSession& s, std::int64_t page);
    WebAnswer Search(WebSession& s, const std::vector<FormField>* query, std::stop_token stop);
    WebAnswer Record(WebSession& s, std::string_view path, std::stop_token stop);
    WebAnswer Resource(const WebResource& r);
    WebAnswer Handle(const WebRequest& rq, std::stop_token stop);
};

std::shared_ptr<WebSession> WebHandler::Impl::SessionOf(const WebRequest& rq) {
    const std::string token = WebSessions::TokenOf(rq.cookie);
    if (token.empty()) return nullptr;
    auto s = sessions.Find(token, rq.address, nullptr);
    if (!s) return nullptr;
    // The user must still be active with the rights the session began with.
    const auto state = hub.State();
    const auto& users = state->settings.users;
    for (std::size_t i = 0; i < users.size(); ++i)
        if (users[i].name == s->login && users[i].active && StampOf(users[i], i == 0) == s->userStamp) return s;
    sessions.Remove(token);
    return nullptr;
}

WebAnswer WebHandler::Impl::Login(const WebRequest& rq, const std::vector<FormField>& form,
                                  const std::shared_ptr<WebSession>& old) {
    if (!sessions.LoginAllowed(rq.address))
        return Page(BuildLoginPage("", "Слишком много неудачных попыток входа. Повторите позже."), 429);
    const std::string* name = FindField(form, "login");
    const std::string* password = FindField(form, "password");
    const auto state = hub.State();
    const auto& users = state->settings.users;
    for (std::size_t i = 0; name && password && i < users.size(); ++i) {
        const auto& u = users[i];
        if (u.name != *name || u.password != *password || !u.active) continue;
        auto s = sessions.Create(rq.address, u.name, StampOf(u, i == 0), old ? std::string_view(old->token) : "");
        WebAnswer a = LinesPage(u.name);
        a.headers.emplace_back("Set-Cookie", WebSessions::SetCookie(s->token));
        return a;
    }
    sessions.LoginFailed(rq.address);
    return Page(BuildLoginPage(""));
}

WebAnswer WebHandler::Impl::LinesPage(const std::string& login) {
    const auto lines = ReadWebLines(hub.managerFolder);
    std::vector<Httpline> entries;
    entries.reserve(lines.size());
    for (const auto& l : lines) entries.push_back({l.device, l.trimmed, {}, {}, l.port, false});
    hub.RegisterLineCalls(entries);
    return Page(BuildLinesPage(lines, login));
}

WebAnswer WebHandler::Impl::FilterPage(WebSession& s) {
    SessionState copy;
    {
        std::lock_guard lock(s.lock);
        const auto& st = StateOf(s);
        copy.hasFilter = st.hasFilter;
        copy.filter = st.filter;
    }
    if (copy.hasFilter) {
        const auto& f = copy.filter;
        return Page(BuildFilterPage(f.date1 + " " + f.time1, f.date2 + " " + f.time2, f.ext, f.lines, f.number));
    }
    const std::string today = shared::FormatDate(hub.clock.Now());
    return Page(BuildFilterPage(today + " 00:00:00", today + " 23:59:59", "", "", ""));
}

WebAnswer WebHandler::Impl::RecordsPage(WebSession& s, std::int64_t page) {
    std::shared_ptr<const WebSearchResult> result;
    {
        std::lock_guard lock(s.lock);
        result = StateOf(s).result;
    }
    return Page(BuildRecordsPage(page, kRecordsPageSize, s.login, *result));
}

WebAnswer WebHandler::Impl::Search(WebSession& s, const std::vector<FormField>* query, std::stop_token stop) {
    WebFilter filter;
    if (query) {
        auto field = [&](const char* n) {
            const std::string* v = FindField(*query, n);
            return v ? *v : std::string();
        };
        const std::string d1 = field("date1"), d2 = field("date2");
        auto part = [](const std::string& t, std::size_t at, std::size_t n) {
            return at < t.size() ? t.substr(at, n) : std::string();
        };
        filter.date1 = part(d1, 0, 10);
        filter.time1 = part(d1, 11, 8);
        filter.date2 = part(d2, 0, 10);
        filter.time2 = part(d2, 11, 8);
        filter.lines = field("lines");
        filter.ext = field("ext");
        filter.number = field("number");
        std::lock_guard lock(s.lock);
        auto& st = StateOf(s);
        st.filter = filter;
        st.hasFilter = true;
    } else {
        bool stored = false;
        {
            std::lock_guard lock(s.lock);
            const auto& st = StateOf(s);
            stored = st.hasFilter;
            filter = st.filter;
        }
        if (!stored) return RecordsPage(s, 1);  // nothing stored: the results as they are
    }
    if (!searches.Take(stop, kSlotWaitMs)) return Status(503);
    {
        SlotHold hold{searches};
        auto result = std::make_shared<WebSearchResult>();
        search(hub, s.login, filter, settings.maxResults, *result);
        if (result->records.size() > settings.maxResults) {
            result->records.resize(settings.maxResults);
            result->cut = true;
        }
        std::lock_guard lock(s.lock);
        StateOf(s).result = std::move(result);
    }
    return RecordsPage(s, 1);
}

WebAnswer WebHandler::Impl::Record(WebSession& s, std::string_view rawPath, std::stop_token stop) {
    // "/" yyyymmdd "/" file, split on the raw path: an encoded "/" (%2F) stays
    // inside the file name and matches no record.
    if (rawPath.size() < 11 || rawPath[0] != '/' || rawPath[9] != '/') return Status(404);
    const std::string_view day = rawPath.substr(1, 8);
    if (day.find_first_not_of("0123456789") != std::string_view::npos) return Status(404);
    const std::string_view rawFile = rawPath.substr(10);
    if (rawFile.find('/') != std::string_view::npos) return Status(404);
    const std::string file = UrlDecode(rawFile, false);
    std::optional<RecData> rec;
    {
        std::shared_ptr<const WebSearchResult> result;
        {
            std::lock_guard lock(s.lock);
            result = StateOf(s).result;
        }
        for (const auto& r : result->records)
            if (RecordDay(r) == day && RecordFileName(r) == file) {
                rec = r;
                break;
            }
    }
    if (!rec) return Status(404);
    const std::string hhmmss = RecordFileName(*rec).substr(rec->line.size());
    const std::string name = shared::ArchiveFileName(rec->line, hhmmss.substr(0, hhmmss.size() - 4));
    if (name.find('/') != std::string::npos || name == "." || name == "..") return Status(404);
    const std::string archiveRoot = hub.State()->settings.archiveRoot;
    if (archiveRoot.empty()) return Status(404);
    const std::string path = shared::ArchiveDayFolder(archiveRoot, day) + "/" + name;

    const Mp3Cache::Lookup got = cache.Get(path, stop);
    if (!got.mp3) {
        switch (got.outcome.result) {
            case Mp3Result::kNotWave:
                return Status(404);
            case Mp3Result::kStopped:
                return Status(503);
            default:
                platform::Diag("веб: запись " + path + " не преобразована в MP3: " + got.outcome.error);
                return Status(500);
        }
    }
    WebAnswer a;
    a.contentType = "audio/mpeg";
    a.file = std::move(got.mp3);
    a.headers.emplace_back("Accept-Ranges", "bytes");
    a.headers.emplace_back("Cache-Control", "private, no-store");
    return a;
}

WebAnswer WebHandler::Impl::Resource(const WebResource& r) {
    WebAnswer a;
    a.contentType = std::string(r.contentType);
    if (r.file.empty()) return a;
    const auto data = ReadResource(hub.managerFolder + "/res", r.file);
    if (!data) return Status(404);
    a.body = *data;
    return a;
}

WebAnswer WebHandler::Impl::Handle(const WebRequest& rq, std::stop_token stop) {
    if (rq.method != "GET" && rq.method != "HEAD" && rq.method != "POST") return Status(405);
    const auto q = rq.target.find('?');
    const std::string rawPath = rq.target.substr(0, q);
    const std::string queryText = q == std::string::npos ? std::string() : rq.target.substr(q + 1);
    const std::string path = UrlDecode(rawPath, false);
    const auto query = ParseForm(queryText);
    if (!query) return Status(400);
    // A password never travels in an address: refused unchecked.
    if (FindField(*query, "password")) return Page(BuildLoginPage("", "Пароль в адресе не принимается."), 400);

    auto session = SessionOf(rq);
    const WebResource* resource = FindWebResource(path);
    if (path == "/test.php") {
        if (!session) return Status(404);
        return Page(BuildLineStatusText(hub.ActiveLines(), hub.LineCalls()));
    }
    if (resource) return session ? Resource(*resource) : Status(404);
    if (!path.empty() && path.back() == 'v') return session ? Record(*session, rawPath, stop) : Status(404);
    if (path.find("online") != std::string::npos) return Status(404);
    if (rq.method == "POST") {
        // A form from another site is refused.
        if (!rq.origin.empty()) {
            const auto scheme = rq.origin.find("://");
            const std::string host = scheme == std::string::npos ? rq.origin : rq.origin.substr(scheme + 3);
            if (host != rq.host) return Status(403);
        }
        const auto form = ParseForm(rq.body);
        if (!form) return Status(413);
        if (FindField(*form, "login")) return Login(rq, *form, session);
    }
    if (path == "/") return Page(BuildLoginPage("Administrator"));
    if (!session) return Redirect("/");
    if (path == "/lines") return LinesPage(session->login);
    if (path == "/exit") {
        sessions.Remove(session->token);
        WebAnswer a = Redirect("/");
        a.headers.emplace_back("Set-Cookie", WebSessions::ClearCookie());
        return a;
    }
    const bool filterGiven = FindField(*query, "date1") != nullptr;
    if (path == "/new" && !filterGiven) return FilterPage(*session);
    if (path.size() > 9 && path.starts_with("/records/")) {
        const auto n = PageNumber(std::string_view(path).substr(9));
        if (!n) return Status(404);
        return RecordsPage(*session, *n);
    }
    if (filterGiven) return Search(*session, &*query, stop);
    if (path == "/opened") return Search(*session, nullptr, stop);
    return Status(404);
}

WebHandler::WebHandler(TForm1& hub, const WebSettings& settings, platform::Clock& clock, WebSearchFn search)
    : impl_(std::make_unique<Impl>(hub, settings, clock, std::move(search))) {}
WebHandler::~WebHandler() = default;
WebAnswer WebHandler::Handle(const WebRequest& request, std::stop_token stop) { return impl_->Handle(request, stop); }
WebSessions& WebHandler::Sessions() { return impl_->sessions; }
Mp3Cache& WebHandler::Cache() { return impl_->cache; }

// ---------------------------------------------------------------------------

struct WebServer::Impl {
    Impl(TForm1& hub, WebSettings s, WebSearchFn search)
        : settings(std::move(s)), handler(hub, settings, hub.clock, std::move(search)) {}
    WebSettings settings;
    WebHandler handler;
    httplib::Server http;
    std::stop_source stop;
    platform::Worker listener;
    int port = -1;
    int socket = -1;
    bool stopped = false;

    void Serve(const httplib::Request& req, httplib::Response& res);
};

void WebServer::Impl::Serve(const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, for records only; the library's own range
    // handling is not used.
    const_cast<httplib::Request&>(req).ranges.clear();
    WebRequest rq;
    rq.method = req.method;
    rq.target = req.target;
    if (req.method == "POST") rq.body = req.body;
    rq.cookie = req.get_header_value("Cookie");
    rq.origin = req.get_header_value("Origin");
    rq.host = req.get_header_value("Host");
    rq.address = req.remote_addr;
    WebAnswer a = handler.Handle(rq, stop.get_token());
    res.status = a.status;
    for (auto& [k, v] : a.headers) res.set_header(k, v);
    if (!a.file) {
        res.set_content(std::move(a.body), a.contentType);
        return;
    }
    const std::uint64_t size = a.file->Size();
    std::uint64_t first = 0, count = size;
    if (req.has_header("Range")) {
        bool unsatisfiable = false;
        if (const auto r = ParseByteRange(req.get_header_value("Range"), size, &unsatisfiable)) {
            if (unsatisfiable) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                return;
            }
            first = r->first;
            count = r->last - r->first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" +
                                                std::to_string(size));
        }
    }
    auto file = a.file;
    auto token = stop.get_token();
    res.set_content_provider(
        static_cast<std::size_t>(count), a.contentType,
        [file, first, count, token](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (token.stop_requested() || offset >= count) return false;
            char buf[64 * 1024];
            const std::size_t want = std::min<std::size_t>({length, sizeof buf, count - offset});
            const auto n = ::pread(file->Fd(), buf, want, static_cast<off_t>(first + offset));
            if (n <= 0) return false;
            return sink.write(buf, static_cast<std::size_t>(n));
        });
}

WebServer::WebServer(TForm1& hub, WebSettings settings, WebSearchFn search)
    : impl_(std::make_unique<Impl>(hub, std::move(settings), std::move(search))) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(std::string* error) {
    auto& im = *impl_;
    auto& s = im.settings;
    const int threads = s.threads;
    im.http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    im.http.set_read_timeout(std::chrono::milliseconds(s.readTimeoutMs));
    im.http.set_write_timeout(std::chrono::milliseconds(s.writeTimeoutMs));
    im.http.set_keep_alive_timeout(std::max<time_t>(1, s.keepAliveMs / 1000));
    im.http.set_payload_max_length(s.maxRequestBytes);
    // The library writes an answer's headers and body apart: without this the
    // body waits some 40 ms for the browser's delayed acknowledgement.
    im.http.set_tcp_nodelay(true);
    im.http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"}});
    // The library listens with a backlog of 5, too few for a page whose
    // pictures and scripts a browser fetches over several connections at
    // once: the socket is kept here and listened on again with a larger one.
    im.http.set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        impl_->socket = sock;
    });
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { impl_->Serve(req, res); };
    im.http.Get(".*", serve);
    im.http.Post(".*", serve);
    const std::string host = s.bindAddress.empty() ? "0.0.0.0" : s.bindAddress;
    if (s.port == 0)
        im.port = im.http.bind_to_any_port(host);
    else
        im.port = im.http.bind_to_port(host, s.port) ? s.port : -1;
    if (im.port <= 0) {
        if (error) *error = "порт " + std::to_string(s.port) + " на " + host + " не открыт";
        platform::Diag("веб: порт " + std::to_string(s.port) + " на " + host + " не открыт; веб-доступа нет");
        return false;
    }
    if (im.socket >= 0) ::listen(im.socket, kListenBacklog);
    platform::Diag("веб: порт " + std::to_string(im.port) + " на " + host);
    im.listener.Start("PKHttp web", [this](std::stop_token) { impl_->http.listen_after_bind(); });
    // Running before Start returns, so a Stop right after it always ends the loop.
    for (int i = 0; i < 2000 && !im.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WebServer::Stop() {
    auto& im = *impl_;
    if (im.stopped) return;
    im.stopped = true;
    im.stop.request_stop();
    im.http.stop();
    im.listener.Stop();
}

std::uint16_t WebServer::Port() const { return static_cast<std::uint16_t>(std::max(impl_->port, 0)); }
WebHandler& WebServer::Handler() { return impl_->handler; }

}  // namespace server::web
