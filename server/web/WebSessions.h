// Web sessions: a random cookie (HttpOnly, SameSite=Strict, new at every
// login) names the session, and the client address must still be the one it
// logged in from. Sessions end at log-out, after an idle time, after an
// absolute lifetime, when the cap evicts the oldest, or when their user is
// deactivated or has other rights than at login. Failed logins from one
// address bring a back-off for that address only, without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace server::web {

struct WebSessionSettings {
    std::uint32_t idleMs = 30 * 60 * 1000;          // a session unused this long ends
    std::uint32_t lifetimeMs = 12 * 60 * 60 * 1000;  // and any session after this long
    std::size_t maxSessions = 256;                  // beyond it the least recently used goes
    int failuresBeforeBackoff = 5;                  // failed logins from one address within the window
    std::uint32_t failureWindowMs = 60 * 1000;
    std::uint32_t backoffMs = 30 * 1000;            // logins from that address refused this long
    std::size_t maxTrackedAddresses = 4096;         // addresses with recent failures kept
};

inline constexpr std::string_view kSessionCookie = "PKSESSION";

// One logged-in browser. The web handlers keep the session's own state
// (stored filter, search results) here, under its own lock.
struct WebSession {
    std::string token;
    std::string address;
    std::string login;
    std::string userStamp;  // the user's rights as they were at login
    std::mutex lock;        // guards what the handlers keep below
    std::shared_ptr<void> state;
};

class WebSessions {
  public:
    WebSessions(platform::Clock& clock, WebSessionSettings settings = {});

    // False while the address is backing off after failed logins.
    bool LoginAllowed(const std::string& address);
    void LoginFailed(const std::string& address);
    // A successful login: a new session with a new token (the session the
    // browser had, if any, ends); its failure count is cleared.
    std::shared_ptr<WebSession> Create(const std::string& address, const std::string& login,
                                       const std::string& userStamp, std::string_view oldToken = {});
    // The session of `token` when it is alive, was made for `address`, and
    // its user still has the stamp it had (`currentStamp` gives the user's
    // stamp now, empty for a user that is gone or inactive); otherwise null,
    // and a session that failed the user test or expired ends.
    std::shared_ptr<WebSession> Find(std::string_view token, const std::string& address,
                                     const std::function<std::string(const std::string& login)>& currentStamp);
    void Remove(std::string_view token);
    std::size_t Count();

    // The Set-Cookie value of a session, and the one that ends it.
    static std::string SetCookie(std::string_view token);
    static std::string ClearCookie();
    // The session token of a Cookie header, or empty.
    static std::string TokenOf(std::string_view cookieHeader);

  private:
    struct Entry {
        std::shared_ptr<WebSession> session;
        std::uint32_t created = 0, used = 0;
    };
    struct Failures {
        int count = 0;
        std::uint32_t first = 0;
        std::optional<std::uint32_t> backoffFrom;
    };
    bool ExpiredLocked(const Entry& e, std::uint32_t now) const;

    platform::Clock& clock_;
    const WebSessionSettings settings_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> sessions_;
    std::map<std::string, Failures> failures_;
};

// 32 random bytes as hexadecimal, from the kernel's generator.
std::string NewSessionToken();

}  // namespace server::web
