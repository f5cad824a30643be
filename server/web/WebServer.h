// The HTTP side of PKHttp: the browser pages on port 5519 (cpp-httplib,
// a pool of threads), over the console server's hub.
//
// Every GET, HEAD or POST request goes through WebHandler::Handle, which
// answers from the session named by the request's cookie (the client
// address must still be the one it logged in from), in this order: the
// line-status text, the resources, a record (MP3 of a record of the
// session's own results), "online" paths (404), the login page, the login
// (POST with named fields only), the lines page, the log-out, the filter
// page, a records page, a search. Pages are built in memory per request;
// every error is a 404, 429, 500 or 503, and a page asked for without a
// session redirects to the login page.
//
// Locks: no lock is held across a whole request. The session table has its
// own lock (WebSessions), each session's filter and results theirs
// (WebSession::lock, held only to copy or swap them, never during a search
// or a conversion); the hub's locks are taken inside those calls only.
// Searches and conversions each run at most their setting's number at once;
// a request that waits longer than kSlotWaitMs for a slot gets 503.
//
// Stop: Stop() sets the stop token (a running conversion ends at its next
// block and leaves no file; a waiting request returns), closes the listener
// and joins the pool; keep-alive and read time-outs are short, so the whole
// stop takes well under 2 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "server/ServerSettings.h"
#include "server/web/Mp3Cache.h"
#include "server/web/WebSearch.h"
#include "server/web/WebSessions.h"

namespace server {
class TForm1;
}

namespace server::web {

// Values under the PKHttp key, beside the console server's.
struct WebSettings {
    std::string bindAddress;               // "webbindaddress": empty = the console's "bindaddress"
    std::uint16_t port = 5519;             // "webport": 0 = a free port
    int threads = 16;                      // "webthreads": requests served at once
    std::uint32_t maxRequestBytes = 65536; // "webmaxrequestbytes": a request body beyond it gets 413
    int readTimeoutMs = 1000;              // "webreadtimeoutms": each read of a request
    int writeTimeoutMs = 5000;             // "webwritetimeoutms": each write of an answer
    int keepAliveMs = 1000;                // "webkeepalivems": an idle kept-alive connection closes
    WebSessionSettings sessions;           // "websessionidlems", "websessionlifetimems", "webmaxsessions"
    std::size_t maxResults = 20000;        // "webmaxresults": records kept per session and search
    std::uint64_t mp3CacheBytes = 512ull * 1024 * 1024;  // "webmp3cachemb"
    int maxSearches = 4;                   // "webmaxsearches": searches at once
    int maxConversions = 2;                // "webmaxconversions": MP3 conversions at once

    static WebSettings Load(const platform::Registry& registry, const ServerSettings& console);
};

// One request as the handler sees it.
struct WebRequest {
    std::string method;   // GET, HEAD or POST
    std::string target;   // the raw request target, query included
    std::string body;     // a POST's form body
    std::string cookie;   // the Cookie header
    std::string origin;   // the Origin header, when sent
    std::string host;     // the Host header (compared with Origin only)
    std::string address;  // the client's IP address
};

struct WebAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const CachedMp3> file;  // a record: sent from its descriptor, with ranges
};

// The record search the handler runs (SearchWebRecords; tests give their own).
using WebSearchFn = std::function<void(TForm1& hub, const std::string& login, const WebFilter& filter,
                                       std::size_t maxRecords, WebSearchResult& result)>;

class WebHandler {
  public:
    WebHandler(TForm1& hub, const WebSettings& settings, platform::Clock& clock, WebSearchFn search = SearchWebRecords);
    ~WebHandler();
    WebAnswer Handle(const WebRequest& request, std::stop_token stop);

    WebSessions& Sessions();
    Mp3Cache& Cache();

    static constexpr int kSlotWaitMs = 30000;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class WebServer {
  public:
    WebServer(TForm1& hub, WebSettings settings, WebSearchFn search = SearchWebRecords);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts serving; false when the port cannot be opened.
    bool Start(std::string* error = nullptr);
    // Ends every request and joins the threads. Runs once; also at destruction.
    void Stop();
    std::uint16_t Port() const;
    WebHandler& Handler();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The ranges a record answer sends for a Range header (nullopt: the whole
// file, 200). A range that cannot be satisfied gives first > last.
struct ByteRange {
    std::uint64_t first = 0, last = 0;
};
std::optional<ByteRange> ParseByteRange(std::string_view header, std::uint64_t size, bool* unsatisfiable);

}  // namespace server::web
