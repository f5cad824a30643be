#include "server/web/WebServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/acm/WaveFile.h"
#include "platform/acm/WaveFormat.h"
#include "server/TForm1.h"
#include "server/web/WebEscape.h"
#include "server/web/WebPages.h"
#include "server/web/WebResources.h"
#include "shared/ArchiveLayout.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "shared/UserSettingsFile.h"

namespace server::web {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string U(const std::string& cp1251) { return shared::Cp1251ToUtf8(cp1251); }

// A hub on a temporary root with users, an archive and resources, and the
// web server on a free port. The search is the test's: the administrator
// finds `records_`, everybody else nothing.
class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkweb-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "PKManager/res/jPlayer");
        fs::create_directories(Day());
        fs::create_directories(root_ / "PKManager/TempData");
        users_.users = {{"admin", "adminpw", "", "", true, true, true, true},
                        {"op", "oppw", "999", "", true, false, false, false},
                        {"off", "offpw", "", "", false, false, false, false}};
        users_.archiveRoot = (root_ / "archive").string();
        const auto bytes = shared::EncodeUserSettings(users_, shared::DefaultScrambleKey());
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/data", std::string(bytes.begin(), bytes.end())));
        ASSERT_TRUE(platform::WriteFileAtomic(
            root_.string() + "/registry.ini",
            "[SOFTWARE\\Phonark4\\PKHttp]\r\nconsoleport=0\r\nbindaddress=127.0.0.1\r\nwebport=0\r\nwebmaxconversions=1\r\nwebmaxresults=100\r\n"));
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/res/ln.js", "function sr(){}"));
        ASSERT_TRUE(platform::WriteFileAtomic(Manager() + "/res/play.bmp", std::string("BM\0\1", 4)));
        fs::create_symlink(Manager() + "/data", Manager() + "/res/rec.js");
        hub_ = std::make_unique<TForm1>(root_.string() + "/");
        std::string error;
        ASSERT_TRUE(hub_->FormCreate(&error)) << error;
        auto settings = WebSettings::Load(platform::Registry(root_.string() + "/registry.ini"), hub_->Settings());
        web_ = std::make_unique<WebServer>(
            *hub_, settings, [this](TForm1&, const std::string& login, const WebFilter& f, std::size_t, WebSearchResult& r) {
                lastFilter_ = f;
                r = {};
                if (login == "admin") r.records = records_;
                if (login.starts_with("u"))
                    for (int i = 0; i < 60; ++i) r.records.push_back({login + "-" + std::to_string(i), "05.03.2024",
                                                                      "08:00:00", "", "", "", ""});
            });
        ASSERT_TRUE(web_->Start(&error)) << error;
        http_ = std::make_unique<httplib::Client>("127.0.0.1", web_->Port());
    }
    void TearDown() override {
        web_.reset();
        hub_.reset();
        fs::remove_all(root_);
    }

    std::string Manager() const { return (root_ / "PKManager").string(); }
    fs::path Day() const { return root_ / "archive/VoiceData/20240305"; }

    // An archived PCM record of `seconds` (a sparse file of silence).
    RecData AddRecord(const std::string& line, const std::string& time, double seconds) {
        const auto format = platform::acm::WaveFormat::Pcm(1, 16);
        const auto size = static_cast<std::uint32_t>(seconds * 16000) & ~1u;
        const auto header = platform::acm::MakeWaveHeader(format, size);
        const std::string hhmmss = time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2);
        const fs::path file = Day() / shared::ArchiveFileName(line, hhmmss);
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        }
        fs::resize_file(file, header.size() + size);
        RecData r{line, "05.03.2024", time, "00:00:01", "101", "555", "777"};
        records_.push_back(r);
        return r;
    }
    static std::string Url(const RecData& r) { return "/" + RecordDay(r) + "/" + UrlComponent(RecordFileName(r)); }

    httplib::Result Get(const std::string& path, const std::string& cookie = {}, httplib::Headers h = {}) {
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        return http_->Get(path.c_str(), h);
    }
    httplib::Result Post(const std::string& body, const std::string& cookie = {}) {
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        return http_->Post("/", h, body, "application/x-www-form-urlencoded");
    }
    // The cookie of a successful login, or empty.
    std::string Login(const std::string& user, const std::string& password) {
        const auto r = Post("login=" + user + "&password=" + password + "&submit=%C2%EE%E9%F2%E8");
        if (!r || !r->has_header("Set-Cookie")) return {};
        const std::string c = r->get_header_value("Set-Cookie");
        return c.substr(0, c.find(';'));
    }
    std::string Search(const std::string& cookie) {
        const auto r = Get("/new?date1=05.03.2024+00%3A00%3A00&date2=05.03.2024+23%3A59%3A59&lines=&ext=&number=", cookie);
        return r ? U(r->body) : std::string();
    }

    fs::path root_;
    shared::UserSettings users_;
    std::vector<RecData> records_;
    WebFilter lastFilter_;
    std::unique_ptr<TForm1> hub_;
    std::unique_ptr<WebServer> web_;
    std::unique_ptr<httplib::Client> http_;
};

TEST_F(WebServerTest, WithoutSessionOnlyTheLoginPage) {
    const auto home = Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_EQ(home->get_header_value("Content-Type"), "text/html; charset=windows-1251");
    EXPECT_NE(home->body.find("changesize('Administrator')"), std::string::npos);
    EXPECT_FALSE(home->has_header("Set-Cookie"));
    for (const char* page : {"/lines", "/new", "/records/1", "/opened", "/exit"}) {
        const auto r = Get(page);
        ASSERT_TRUE(r) << page;
        EXPECT_EQ(r->status, 303) << page;
        EXPECT_EQ(r->get_header_value("Location"), "/") << page;
    }
    for (const char* other : {"/test.php", "/ln.js", "/jquery-ui.css", "/20240305/a080000.wav", "/online/x"})
        EXPECT_EQ(Get(other)->status, 404) << other;
    // A forged cookie is no session.
    EXPECT_EQ(Get("/lines", "PKSESSION=" + std::string(64, 'a'))->status, 303);
}

TEST_F(WebServerTest, LoginByPostWithNamedFieldsOnly) {
    // A password in the address: refused unchecked, no session.
    const auto inQuery = Get("/?login=admin&password=adminpw&submit=x");
    EXPECT_EQ(inQuery->status, 400);
    EXPECT_FALSE(inQuery->has_header("Set-Cookie"));
    EXPECT_TRUE(Login("admin", "wrong").empty());
    EXPECT_TRUE(Login("off", "offpw").empty());
    EXPECT_TRUE(Login("Admin", "adminpw").empty());
    EXPECT_TRUE(Post("password=adminpw&login=admin&submit=x")->has_header("Set-Cookie"));  // by name, any order

    const auto r = Post("login=admin&password=adminpw&submit=x");
    ASSERT_EQ(r->status, 200);
    const std::string set = r->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(U(r->body).find("УСТРОЙСТВА/ЛИНИИ"), std::string::npos);
    const std::string cookie = set.substr(0, set.find(';'));
    EXPECT_EQ(Get("/lines", cookie)->status, 200);
    EXPECT_EQ(Get("/", cookie)->status, 200);  // the login page; the session stays
    EXPECT_EQ(Get("/options", cookie)->status, 404);
    EXPECT_EQ(Get("/online/x", cookie)->status, 404);
    EXPECT_EQ(Get("/test.php", cookie)->body, "<?php?>");

    // A form posted from another site is refused.
    httplib::Headers foreign{{"Origin", "http://evil.example"}};
    EXPECT_EQ(http_->Post("/", foreign, "login=admin&password=adminpw", "application/x-www-form-urlencoded")->status,
              403);

    const auto out = Get("/exit", cookie);
    EXPECT_EQ(out->status, 303);
    EXPECT_EQ(out->get_header_value("Location"), "/");
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(Get("/lines", cookie)->status, 303);
}

TEST_F(WebServerTest, BackOffAfterFiveFailures) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Login("admin", "x" + std::to_string(i)).empty());
    const auto r = Post("login=admin&password=adminpw");
    EXPECT_EQ(r->status, 429);
    EXPECT_FALSE(r->has_header("Set-Cookie"));
}

TEST_F(WebServerTest, RightsChangeOrDeactivationEndsTheSession) {
    const std::string op = Login("op", "oppw"), admin = Login("admin", "adminpw");
    ASSERT_FALSE(op.empty());
    ASSERT_EQ(Get("/lines", op)->status, 200);
    ASSERT_TRUE(hub_->UpdateDataFile([](shared::UserSettings& s) {
        s.users[1].extensions = "999;100";
        return true;
    }));
    EXPECT_EQ(Get("/lines", op)->status, 303);
    EXPECT_EQ(Get("/lines", admin)->status, 200);
    ASSERT_TRUE(hub_->UpdateDataFile([](shared::UserSettings& s) {
        s.users[0].active = false;
        return true;
    }));
    EXPECT_EQ(Get("/lines", admin)->status, 303);
}

TEST_F(WebServerTest, FilterSearchAndRecordsPagesOfTheSession) {
    for (int i = 0; i < 120; ++i) records_.push_back({"L" + std::to_string(i), "05.03.2024", "08:00:00", "", "", "", ""});
    const std::string cookie = Login("admin", "adminpw");
    const std::string today = shared::FormatDate(platform::RealClock().Now());
    std::string filter = U(Get("/new", cookie)->body);
    EXPECT_NE(filter.find("value='" + today + " 00:00:00'"), std::string::npos);
    EXPECT_NE(filter.find("value='" + today + " 23:59:59'"), std::string::npos);
    // "/opened" before any search: no search, an empty page.
    EXPECT_EQ(Get("/opened", cookie)->body.find("class='play'"), std::string::npos);

    const std::string page1 = Search(cookie);
    EXPECT_EQ(lastFilter_.date1, "05.03.2024");
    EXPECT_EQ(lastFilter_.time2, "23:59:59");
    auto rows = [](const std::string& p) {
        int n = 0;
        for (auto at = p.find("class='play'"); at != std::string::npos; at = p.find("class='play'", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(rows(page1), 50);
    filter = U(Get("/new", cookie)->body);
    EXPECT_NE(filter.find("value='05.03.2024 00:00:00'"), std::string::npos);
    // 120 found, 100 kept (webmaxresults), and the page says so.
    EXPECT_NE(page1.find("id='cut'"), std::string::npos);
    EXPECT_EQ(rows(Get("/records/2", cookie)->body), 50);
    EXPECT_EQ(rows(Get("/records/3", cookie)->body), 0);
    EXPECT_EQ(rows(Get("/records/0", cookie)->body), 0);
    EXPECT_EQ(rows(Get("/records/99999999999", cookie)->body), 0);
    EXPECT_EQ(rows(Get("/records/-1", cookie)->body), 0);
    EXPECT_EQ(Get("/records/abc", cookie)->status, 404);
    EXPECT_EQ(rows(Get("/opened", cookie)->body), 50);

    // Another user's session has its own (empty) results.
    const std::string op = Login("op", "oppw");
    EXPECT_EQ(rows(Search(op)), 0);
    EXPECT_EQ(rows(Get("/records/1", cookie)->body), 50);
}

TEST_F(WebServerTest, ManySessionsAtOnceSeeOnlyTheirOwnRows) {
    constexpr int kUsers = 32;
    ASSERT_TRUE(hub_->UpdateDataFile([](shared::UserSettings& s) {
        for (int i = 0; i < kUsers; ++i) s.users.push_back({"u" + std::to_string(i), "p", "", "", true});
        return true;
    }));
    std::atomic<int> bad{0}, pages{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kUsers; ++i)
        clients.emplace_back([&, i, port = web_->Port()] {
            httplib::Client c("127.0.0.1", port);
            const std::string user = "u" + std::to_string(i);
            const auto in = c.Post("/", "login=" + user + "&password=p", "application/x-www-form-urlencoded");
            if (!in || !in->has_header("Set-Cookie")) {
                ADD_FAILURE() << user << " login: " << (in ? std::to_string(in->status) : httplib::to_string(in.error()));
                return void(++bad);
            }
            const std::string set = in->get_header_value("Set-Cookie");
            const httplib::Headers cookie{{"Cookie", set.substr(0, set.find(';'))}};
            for (int k = 0; k < 10; ++k) {
                const auto r = c.Get(k % 2 ? "/records/2" : "/new?date1=05.03.2024+00%3A00%3A00&date2=x", cookie);
                if (!r || r->status != 200) {
                    ADD_FAILURE() << user << " " << k << ": "
                                  << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
                    return void(++bad);
                }
                const std::string body = U(r->body);
                // Every row's line name is this user's.
                int own = 0, rows = 0;
                for (auto at = body.find("class='play'"); at != std::string::npos; at = body.find("class='play'", at + 1))
                    ++rows;
                for (auto at = body.find(">" + user + "-"); at != std::string::npos; at = body.find(">" + user + "-", at + 1))
                    ++own;
                if (rows != (k % 2 ? 10 : 50) || own != rows) {
                    ADD_FAILURE() << user << " " << k << ": " << rows << " rows, " << own << " own";
                    ++bad;
                }
                ++pages;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pages, kUsers * 10);
}

TEST_F(WebServerTest, ResourcesWithTheirTypes) {
    const std::string cookie = Login("admin", "adminpw");
    const auto ln = Get("/ln.js", cookie);
    EXPECT_EQ(ln->status, 200);
    EXPECT_EQ(ln->body, "function sr(){}");
    EXPECT_EQ(ln->get_header_value("Content-Type"), FindWebResource("/ln.js")->contentType);
    const auto bmp = Get("/play.bmp", cookie);
    EXPECT_EQ(bmp->body, std::string("BM\0\1", 4));
    EXPECT_EQ(bmp->get_header_value("Content-Type"), "image/bmp");
    const auto ui = Get("/jquery-ui.css", cookie);
    EXPECT_EQ(ui->status, 200);
    EXPECT_TRUE(ui->body.empty());
    EXPECT_EQ(Get("/rec.js", cookie)->status, 404);  // a link: never followed
    EXPECT_EQ(Get("/jquery.min.js", cookie)->status, 404);  // not installed here
}

TEST_F(WebServerTest, RecordOfTheSessionWithRanges) {
    const RecData rec = AddRecord("Вход:1", "08:01:02", 3.0);
    ASSERT_TRUE(platform::WriteFileAtomic((Day() / "bad080000.wav").string(), "not a wave file at all"));
    records_.push_back({"bad", "05.03.2024", "08:00:00", "", "", "", ""});
    // A record whose archive file is a link to a readable WAVE file: never followed.
    fs::create_symlink(Day() / shared::ArchiveFileName("Вход:1", "080102"), Day() / "link080000.wav");
    records_.push_back({"link", "05.03.2024", "08:00:00", "", "", "", ""});
    const std::string cookie = Login("admin", "adminpw"), op = Login("op", "oppw");
    Search(cookie);
    Search(op);

    const auto full = Get(Url(rec), cookie);
    ASSERT_EQ(full->status, 200);
    EXPECT_EQ(full->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");
    ASSERT_GT(full->body.size(), 1000u);
    EXPECT_EQ(full->body.substr(0, 3), "ID3");
    const std::string& b = full->body;
    const std::size_t n = b.size();
    struct Case {
        std::string range;
        int status;
        std::size_t first, count;
    } cases[] = {{"bytes=0-99", 206, 0, 100},
                 {"bytes=100-", 206, 100, n - 100},
                 {"bytes=-10", 206, n - 10, 10},
                 {"bytes=10-" + std::to_string(n + 100), 206, 10, n - 10},
                 {"bytes=" + std::to_string(n) + "-", 416, 0, 0},
                 {"bytes=0-1,5-6", 200, 0, n}};
    for (const auto& c : cases) {
        const auto r = Get(Url(rec), cookie, {{"Range", c.range}});
        ASSERT_TRUE(r) << c.range;
        EXPECT_EQ(r->status, c.status) << c.range;
        EXPECT_EQ(r->body, b.substr(c.first, c.count)) << c.range;
        std::string range;
        if (c.status == 206)
            range = "bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.count - 1) + "/" +
                    std::to_string(n);
        if (c.status == 416) range = "bytes */" + std::to_string(n);
        EXPECT_EQ(r->get_header_value("Content-Range"), range) << c.range;
    }
    const auto head = http_->Head(Url(rec).c_str(), {{"Cookie", cookie}});
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(n));
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(web_->Handler().Cache().Conversions(), 1u);

    EXPECT_EQ(Get(Url(rec), op)->status, 404);  // not in that session's results
    EXPECT_EQ(Get(Url(rec))->status, 404);      // no session
    for (const std::string path : {"/20240305/..%2F..%2F..%2FPKManager%2Fdata%23v", "/20240305/..%2Fbad080000.wav",
                                   "/20240305/%2E%2E/bad080000.wav", "/2024030/bad080000.wav",
                                   "/20240305/bad080000.wav\\", "/20240306/bad080000.wav"})
        EXPECT_EQ(Get(path, cookie)->status, 404) << path;
    EXPECT_EQ(Get("/20240305/bad080000.wav", cookie)->status, 404);  // no WAVE file
    const auto link = Get("/20240305/link080000.wav", cookie);
    EXPECT_EQ(link->status, 404);
    EXPECT_TRUE(link->body.empty());
    EXPECT_EQ(web_->Handler().Cache().Conversions(), 2u);             // nothing of it cached
    EXPECT_EQ(Get("/20240305/bad080000.wav", cookie)->status, 404);
}

TEST_F(WebServerTest, ConcurrentRequestsShareOneConversion) {
    const RecData rec = AddRecord("L1", "09:00:00", 120.0);
    const std::string cookie = Login("admin", "adminpw");
    Search(cookie);
    std::vector<std::string> bodies(4);
    std::vector<std::thread> clients;
    for (auto& body : bodies)
        clients.emplace_back([&, port = web_->Port()] {
            httplib::Client c("127.0.0.1", port);
            if (const auto r = c.Get(Url(rec).c_str(), {{"Cookie", cookie}}); r && r->status == 200) body = r->body;
        });
    for (auto& t : clients) t.join();
    for (const auto& body : bodies) {
        EXPECT_GT(body.size(), 100000u);
        EXPECT_EQ(body, bodies[0]);
    }
    EXPECT_EQ(web_->Handler().Cache().Conversions(), 1u);
}

TEST_F(WebServerTest, StopDuringALongConversionIsQuickAndLeavesNoFile) {
    const RecData rec = AddRecord("Long", "10:00:00", 3600.0);
    const RecData shortRec = AddRecord("Short", "10:00:00", 1.0);
    const std::string cookie = Login("admin", "adminpw");
    Search(cookie);
    ASSERT_EQ(Get(Url(shortRec), cookie)->status, 200);
    std::thread client([&, port = web_->Port()] {
        httplib::Client c("127.0.0.1", port);
        c.Get(Url(rec).c_str(), {{"Cookie", cookie}});
    });
    const fs::path cache = Manager() + "/webcache";
    auto parts = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec)) n += e.path().extension() == ".part";
        return n;
    };
    const auto begun = Clock::now();
    while (parts() == 0 && Clock::now() - begun < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(parts(), 1);
    // The one conversion slot is taken; a cached record is answered all the same.
    EXPECT_EQ(Get(Url(shortRec), cookie)->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopAt = Clock::now();
    web_->Stop();
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(2));
    client.join();
    EXPECT_EQ(parts(), 0);
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(cache, ec), fs::directory_iterator()), 1);  // the short one
}

// A KT line's call from the lines page to the status text: registered by
// the login's lines page, its call set as the CTI reader sets it, shown
// while its recording runs (channel code 32 is port 6), cleared at its end.
TEST_F(WebServerTest, LineCallsFromTheLinesPageToTheRecordingsEnd) {
    shared::RegisterFile kt(Manager(), shared::RegisterKind::KT);
    kt.CreateIfMissing();
    const std::vector<shared::FieldWrite> w{shared::FieldWrite::Text(5, "VARNET_KT100005", 15),
                                            shared::FieldWrite::Text(kt.Layout().LineName(5), "Trunk6", 16)};
    ASSERT_TRUE(kt.Write(0, w, shared::Retry::Once()));
    const std::string cookie = Login("admin", "adminpw");
    ASSERT_EQ(hub_->LineCalls().size(), 8u);
    Get("/lines", cookie);
    EXPECT_EQ(hub_->LineCalls().size(), 8u);  // no second entry per line
    hub_->SetLineCallOfParty("COTrunk6", " 5551234 ", "101", true);

    auto eventually = [](const std::function<bool()>& ok) {
        for (int i = 0; i < 500 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ok();
    };
    const std::string temp = Manager() + "/TempData/";
    shared::RecordingFileName running{'3', {2024, 3, 5, 10, 0, 0}, "VARNET_KT100005", "32"};
    ASSERT_TRUE(platform::WriteFileAtomic(temp + running.Make(), "RIFF"));
    const std::string expected = "<?php" + shared::FixedWidth(LineKey("VARNET_KT100005", 6), 48) +
                                 shared::FixedWidth("Trunk6", 15) + shared::FixedWidth("5551234", 30) +
                                 shared::FixedWidth("Inc.:101", 30) + "?>";
    EXPECT_TRUE(eventually([&] { return Get("/test.php", cookie)->body == expected; }))
        << Get("/test.php", cookie)->body;
    auto finished = running;
    finished.state = '0';
    fs::rename(temp + running.Make(), temp + finished.Make());
    EXPECT_TRUE(eventually([&] { return hub_->LineCalls()[5].number.empty(); }));
    EXPECT_EQ(hub_->LineCalls()[5].lineName, "Trunk6");
    EXPECT_EQ(Get("/test.php", cookie)->body, "<?php?>");
}

// Routes x session states x methods, on the handler alone with a virtual
// clock (the expiry) and a cap of two sessions (the eviction).
TEST(WebHandlerTest, RoutesBySessionStateAndMethod) {
    const fs::path root = fs::temp_directory_path() / ("pkwebhandler-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "PKManager/res");
    shared::UserSettings users;
    users.users = {{"admin", "pw", "", "", true, true, true, true}, {"op", "op", "", "", true}};
    const auto bytes = shared::EncodeUserSettings(users, shared::DefaultScrambleKey());
    ASSERT_TRUE(platform::WriteFileAtomic((root / "PKManager/data").string(), std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(platform::WriteFileAtomic((root / "PKManager/res/ln.js").string(), "x"));
    platform::VirtualClock clock;
    TForm1 hub(root.string() + "/", clock);
    hub.LoadDataFile();
    WebSettings settings;
    settings.sessions.maxSessions = 2;
    WebHandler handler(hub, settings, clock, [](TForm1&, const std::string&, const WebFilter&, std::size_t,
                                                WebSearchResult& r) { r = {}; });
    auto login = [&](const std::string& user, const std::string& address) {
        const auto a = handler.Handle({"POST", "/", "login=" + user + "&password=" + user, "", "", "", address}, {});
        clock.Advance(1);  // each session newer than the one before
        for (const auto& [k, v] : a.headers)
            if (k == "Set-Cookie") return v.substr(0, v.find(';'));
        return std::string();
    };
    ASSERT_FALSE(login("op", "10.0.0.1").empty());

    enum State { kNone, kValid, kOtherAddress, kExpired, kEvicted, kDeactivated };
    const char* pages[] = {"/lines", "/new", "/records/1", "/opened", "/exit"};
    const char* others[] = {"/test.php", "/ln.js", "/20240305/x080000.wav"};
    for (const State state : {kNone, kValid, kOtherAddress, kExpired, kEvicted, kDeactivated})
        for (const std::string method : {"GET", "HEAD", "POST", "PUT"})
            for (const bool page : {true, false})
                for (const char* path : page ? std::vector<const char*>(std::begin(pages), std::end(pages))
                                             : std::vector<const char*>(std::begin(others), std::end(others))) {
                    hub.UpdateDataFile([](shared::UserSettings& s) {
                        s.users[1].active = true;
                        return true;
                    });
                    std::string cookie = state == kNone ? "" : login("op", "10.0.0.1");
                    std::string address = state == kOtherAddress ? "10.0.0.2" : "10.0.0.1";
                    if (state == kExpired) clock.Advance(settings.sessions.idleMs + 1);
                    if (state == kEvicted) login("op", "10.0.0.3"), login("op", "10.0.0.4");
                    if (state == kDeactivated)
                        hub.UpdateDataFile([](shared::UserSettings& s) {
                            s.users[1].active = false;
                            return true;
                        });
                    const auto a = handler.Handle({method, path, "", cookie, "", "", address}, {});
                    int expected = 0;
                    if (method == "PUT")
                        expected = 405;
                    else if (state == kValid)
                        expected = std::string(path) == "/exit" ? 303 : std::string(path).ends_with("wav") ? 404 : 200;
                    else
                        expected = page ? 303 : 404;
                    EXPECT_EQ(a.status, expected) << state << " " << method << " " << path;
                }
    fs::remove_all(root);
}

}  // namespace
}  // namespace server::web
