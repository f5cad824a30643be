#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "server/web/WebEscape.h"
#include "server/web/WebForm.h"
#include "server/web/WebSessions.h"
#include "shared/Text.h"

namespace server::web {
namespace {

TEST(WebEscape, EveryInsertionPointWithHostileStrings) {
    struct Case {
        const char* in;
        const char* html;
        const char* url;
    };
    const Case cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "%3Cscript%3Ealert%281%29%3C%2Fscript%3E"},
        {"' onmouseover='x", "&#39; onmouseover=&#39;x", "%27%20onmouseover%3D%27x"},
        {"a\"b&c", "a&quot;b&amp;c", "a%22b%26c"},
        {"Линия 1:2", "Линия 1:2", "%CB%E8%ED%E8%FF%201%3A2"},
        {"tab\tnul\x01z", "tab\tnulz", "tab%09nul%01z"},
        {"\xE2\x98\x8E", "&#9742;", "%3F"},           // outside cp1251: a reference in pages
        {"\xF0\x9F\x98\x80", "&#128512;", "%3F"},
        {"\xE2\x80\x94", "\xE2\x80\x94", "%97"},       // an em dash is in cp1251
        {"\xC0\xAF", "&#65533;&#65533;", "%3F%3F"},    // malformed UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(HtmlText(c.in), c.html);
        EXPECT_EQ(HtmlAttr(c.in), c.html);
        EXPECT_EQ(UrlComponent(c.in), c.url);
        // What the page holds survives its code page unchanged.
        EXPECT_EQ(shared::Cp1251ToUtf8(shared::Utf8ToCp1251(HtmlText(c.in))), HtmlText(c.in));
    }
    EXPECT_EQ(ScriptString("a'b\"</script>"), "a\\u0027b\\u0022\\u003C\\u002Fscript\\u003E");
    EXPECT_EQ(ScriptString("Линия"), "\\u041B\\u0438\\u043D\\u0438\\u044F");
}

TEST(WebForm, DecodesCp1251FormsWithinLimits) {
    const auto f = ParseForm("login=%C8%E2%E0%ED&password=a+b%2Bc&flag&&bad=%zz%4&date1=05.03.2024+10%3A00%3A00");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 5u);
    EXPECT_EQ(*FindField(*f, "login"), "Иван");
    EXPECT_EQ(*FindField(*f, "password"), "a b+c");
    EXPECT_EQ(*FindField(*f, "flag"), "");
    EXPECT_EQ(*FindField(*f, "bad"), "%zz%4");
    EXPECT_EQ(*FindField(*f, "date1"), "05.03.2024 10:00:00");
    EXPECT_EQ(FindField(*f, "missing"), nullptr);
    EXPECT_EQ(UrlDecode("..%2F..%2Fetc%00", false), "../../etc ");
    EXPECT_EQ(UrlDecode("a+b", false), "a+b");

    std::string many;
    for (std::size_t i = 0; i <= kMaxFormFields; ++i) many += "a=1&";
    EXPECT_FALSE(ParseForm(many));
    EXPECT_FALSE(ParseForm(std::string(kMaxFormBytes + 1, 'x')));
}

TEST(WebSessions, CookieHeaders) {
    const std::string t = NewSessionToken();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_NE(t, NewSessionToken());
    EXPECT_EQ(WebSessions::SetCookie(t), "PKSESSION=" + t + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(WebSessions::ClearCookie().find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(WebSessions::TokenOf("a=1; PKSESSION=" + t + "; b=2"), t);
    EXPECT_EQ(WebSessions::TokenOf("PKSESSION=" + t), t);
    EXPECT_EQ(WebSessions::TokenOf("PKSESSION=../../x"), "");
    EXPECT_EQ(WebSessions::TokenOf("XPKSESSION=" + t), "");
    EXPECT_EQ(WebSessions::TokenOf(""), "");
}

struct SessionFixture : ::testing::Test {
    platform::VirtualClock clock;
    WebSessionSettings settings = [] {
        WebSessionSettings s;
        s.idleMs = 1000;
        s.lifetimeMs = 5000;
        s.maxSessions = 3;
        return s;
    }();
    WebSessions sessions{clock, settings};
    std::map<std::string, std::string> stamps = {{"admin", "s1"}, {"op", "s2"}};
    std::function<std::string(const std::string&)> Stamp() {
        return [this](const std::string& login) { return stamps.count(login) ? stamps[login] : std::string(); };
    }
};

// A session by its state: valid, from another address, idle, too old,
// evicted, its user deactivated or with changed rights, logged out.
TEST_F(SessionFixture, FoundOnlyWhileValid) {
    const auto a = sessions.Create("10.0.0.1", "admin", "s1");
    EXPECT_EQ(sessions.Find(a->token, "10.0.0.1", Stamp()), a);
    EXPECT_EQ(sessions.Find(a->token, "10.0.0.2", Stamp()), nullptr) << "another address";
    EXPECT_EQ(sessions.Find(a->token, "10.0.0.1", Stamp()), a) << "the owner keeps it";
    EXPECT_EQ(sessions.Find("", "10.0.0.1", Stamp()), nullptr);

    clock.Advance(999);
    EXPECT_EQ(sessions.Find(a->token, "10.0.0.1", Stamp()), a);
    clock.Advance(1000);
    EXPECT_EQ(sessions.Find(a->token, "10.0.0.1", Stamp()), nullptr) << "idle";

    auto b = sessions.Create("10.0.0.1", "admin", "s1");
    for (int i = 0; i < 6; ++i) {
        clock.Advance(900);
        if (i < 5) {
            EXPECT_EQ(sessions.Find(b->token, "10.0.0.1", Stamp()), b) << i;
        }
    }
    EXPECT_EQ(sessions.Find(b->token, "10.0.0.1", Stamp()), nullptr) << "past its lifetime";

    auto c = sessions.Create("10.0.0.1", "op", "s2");
    stamps["op"] = "s2-changed";
    EXPECT_EQ(sessions.Find(c->token, "10.0.0.1", Stamp()), nullptr) << "rights changed";
    stamps["op"] = "s2";
    EXPECT_EQ(sessions.Find(c->token, "10.0.0.1", Stamp()), nullptr) << "and it stays ended";
    auto d = sessions.Create("10.0.0.1", "op", "s2");
    stamps.erase("op");
    EXPECT_EQ(sessions.Find(d->token, "10.0.0.1", Stamp()), nullptr) << "user gone or inactive";

    auto e = sessions.Create("10.0.0.1", "admin", "s1");
    sessions.Remove(e->token);
    EXPECT_EQ(sessions.Find(e->token, "10.0.0.1", Stamp()), nullptr) << "logged out";
}

TEST_F(SessionFixture, NewTokenAtEveryLoginAndTheCapEvictsTheLeastRecentlyUsed) {
    const auto first = sessions.Create("10.0.0.1", "admin", "s1");
    const auto again = sessions.Create("10.0.0.1", "admin", "s1", first->token);
    EXPECT_NE(first->token, again->token);
    EXPECT_EQ(sessions.Find(first->token, "10.0.0.1", Stamp()), nullptr) << "the old cookie ends at a new login";

    clock.Advance(10);
    const auto s2 = sessions.Create("10.0.0.2", "admin", "s1");
    clock.Advance(10);
    const auto s3 = sessions.Create("10.0.0.3", "admin", "s1");
    clock.Advance(10);
    EXPECT_TRUE(sessions.Find(again->token, "10.0.0.1", Stamp()));  // used: s2 is now the least recent
    const auto s4 = sessions.Create("10.0.0.4", "admin", "s1");
    EXPECT_EQ(sessions.Count(), 3u);
    EXPECT_EQ(sessions.Find(s2->token, "10.0.0.2", Stamp()), nullptr) << "evicted";
    EXPECT_TRUE(sessions.Find(s3->token, "10.0.0.3", Stamp()));
    EXPECT_TRUE(sessions.Find(s4->token, "10.0.0.4", Stamp()));
}

TEST_F(SessionFixture, FailedLoginsBackOffOneAddressOnly) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sessions.LoginAllowed("10.0.0.9"));
        sessions.LoginFailed("10.0.0.9");
    }
    EXPECT_TRUE(sessions.LoginAllowed("10.0.0.9"));
    sessions.LoginFailed("10.0.0.9");
    EXPECT_FALSE(sessions.LoginAllowed("10.0.0.9")) << "five failures within a minute";
    EXPECT_TRUE(sessions.LoginAllowed("10.0.0.8")) << "other addresses log in";
    clock.Advance(settings.backoffMs);
    EXPECT_TRUE(sessions.LoginAllowed("10.0.0.9")) << "the back-off ends";

    // Failures spread over more than the window never add up to a back-off.
    for (int i = 0; i < 10; ++i) {
        sessions.LoginFailed("10.0.0.7");
        clock.Advance(settings.failureWindowMs / 4);
        if (i % 4 == 3) clock.Advance(settings.failureWindowMs);
    }
    EXPECT_TRUE(sessions.LoginAllowed("10.0.0.7"));
    // A successful login clears the count.
    for (int i = 0; i < 4; ++i) sessions.LoginFailed("10.0.0.6");
    sessions.Create("10.0.0.6", "admin", "s1");
    sessions.LoginFailed("10.0.0.6");
    EXPECT_TRUE(sessions.LoginAllowed("10.0.0.6"));
}

}  // namespace
}  // namespace server::web
