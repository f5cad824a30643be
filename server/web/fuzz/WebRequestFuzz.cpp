// Any request to the web handler: the method, the target, the body, the
// cookie, Origin and Host from the input's lines (and a Range header, read
// for an answer of the input's size); an odd first byte sends
// the cookie of a logged-in session in front of the input's own. Every answer
// is one of the handler's statuses, and nothing crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "server/TForm1.h"
#include "server/web/WebServer.h"
#include "shared/UserSettingsFile.h"

namespace {

struct Fixture {
    std::filesystem::path root;
    std::unique_ptr<server::TForm1> hub;
    std::unique_ptr<server::web::WebHandler> handler;
    std::string cookie;

    void LogIn() {
        server::web::WebRequest login{"POST", "/", "login=admin&password=pw", "", "", "h", "127.0.0.1"};
        for (const auto& [k, v] : handler->Handle(login, {}).headers)
            if (k == "Set-Cookie") cookie = v.substr(0, v.find(';'));
    }

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("pkwebfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "PKManager/res");
        shared::UserSettings users;
        users.users = {{"admin", "pw", "", "", true, true, true, true}, {"op", "op", "101", "", true}};
        users.archiveRoot = (root / "archive").string();
        const auto bytes = shared::EncodeUserSettings(users, shared::DefaultScrambleKey());
        platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end()));
        platform::WriteFileAtomic((root / "PKManager/res/ln.js").string(), "x");
        hub = std::make_unique<server::TForm1>(root.string() + "/");
        hub->LoadDataFile();
        server::web::WebSettings settings;
        settings.maxResults = 200;
        handler = std::make_unique<server::web::WebHandler>(
            *hub, settings, platform::RealClock(),
            [](server::TForm1&, const std::string& login, const server::web::WebFilter& f, std::size_t,
               server::web::WebSearchResult& r) {
                r = {};
                for (int i = 0; i < 120; ++i)
                    r.records.push_back({login + f.lines, f.date1, f.time1, "", f.ext, f.number, ""});
            });
        LogIn();
    }
    ~Fixture() {
        handler.reset();
        hub.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string parts[7];
    for (auto& p : parts) {
        const auto nl = in.find('\n');
        p = std::string(in.substr(0, nl));
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    }
    server::web::WebRequest rq{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], "127.0.0.1"};
    if (data[0] & 1) {
        // The session may have been logged out by an earlier input.
        const auto token = server::web::WebSessions::TokenOf(fixture.cookie);
        if (!fixture.handler->Sessions().Find(token, "127.0.0.1", nullptr)) fixture.LogIn();
        rq.cookie = fixture.cookie + "; " + rq.cookie;
    }
    // The seventh line is a Range header for an answer of the input's size.
    bool unsatisfiable = false;
    if (const auto r = server::web::ParseByteRange(parts[6], size, &unsatisfiable);
        r && !unsatisfiable && (r->first > r->last || r->last >= size))
        std::abort();
    const auto a = fixture.handler->Handle(rq, {});
    switch (a.status) {
        case 200: case 303: case 400: case 403: case 404: case 405: case 413: case 429: case 500: case 503:
            break;
        default:
            std::abort();
    }
    return 0;
}
