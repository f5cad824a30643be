#include "server/web/WebSessions.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace server::web {

std::string NewSessionToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("getrandom failed");
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (const unsigned char b : bytes) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

WebSessions::WebSessions(platform::Clock& clock, WebSessionSettings settings)
    : clock_(clock), settings_(settings) {}

bool WebSessions::ExpiredLocked(const Entry& e, std::uint32_t now) const {
    return platform::TickDiff(now, e.used) >= settings_.idleMs || platform::TickDiff(now, e.created) >= settings_.lifetimeMs;
}

bool WebSessions::LoginAllowed(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find(address);
    if (it == failures_.end() || !it->second.backoffFrom) return true;
    if (platform::TickDiff(clock_.TickMs(), *it->second.backoffFrom) < settings_.backoffMs) return false;
    failures_.erase(it);
    return true;
}

void WebSessions::LoginFailed(const std::string& address) {
    std::lock_guard lock(mutex_);
    const std::uint32_t now = clock_.TickMs();
    auto it = failures_.find(address);
    if (it == failures_.end()) {
        if (failures_.size() >= settings_.maxTrackedAddresses) {
            // Forget the addresses whose window has passed; if none, the oldest.
            for (auto f = failures_.begin(); f != failures_.end();)
                f = (!f->second.backoffFrom && platform::TickDiff(now, f->second.first) >= settings_.failureWindowMs)
                        ? failures_.erase(f)
                        : std::next(f);
            if (failures_.size() >= settings_.maxTrackedAddresses) failures_.erase(failures_.begin());
        }
        it = failures_.emplace(address, Failures{0, now, std::nullopt}).first;
    }
    Failures& f = it->second;
    if (platform::TickDiff(now, f.first) >= settings_.failureWindowMs && !f.backoffFrom) {
        f.count = 0;
        f.first = now;
    }
    if (++f.count >= settings_.failuresBeforeBackoff) f.backoffFrom = now;
}

std::shared_ptr<WebSession> WebSessions::Create(const std::string& address, const std::string& login,
                                                const std::string& userStamp, std::string_view oldToken) {
    auto s = std::make_shared<WebSession>();
    s->token = NewSessionToken();
    s->address = address;
    s->login = login;
    s->userStamp = userStamp;
    std::lock_guard lock(mutex_);
    const std::uint32_t now = clock_.TickMs();
    if (!oldToken.empty()) {
        const auto old = sessions_.find(oldToken);
        if (old != sessions_.end()) sessions_.erase(old);
    }
    failures_.erase(address);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = ExpiredLocked(it->second, now) ? sessions_.erase(it) : std::next(it);
    while (sessions_.size() >= settings_.maxSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (platform::TickDiff(now, it->second.used) > platform::TickDiff(now, oldest->second.used)) oldest = it;
        sessions_.erase(oldest);
    }
    sessions_.emplace(s->token, Entry{s, now, now});
    return s;
}

std::shared_ptr<WebSession> WebSessions::Find(std::string_view token, const std::string& address,
                                              const std::function<std::string(const std::string&)>& currentStamp) {
    if (token.empty()) return nullptr;
    std::shared_ptr<WebSession> s;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(token);
        if (it == sessions_.end()) return nullptr;
        const std::uint32_t now = clock_.TickMs();
        if (ExpiredLocked(it->second, now)) {
            sessions_.erase(it);
            return nullptr;
        }
        if (it->second.session->address != address) return nullptr;  // a stolen cookie elsewhere; the owner keeps it
        it->second.used = now;
        s = it->second.session;
    }
    // The user test runs outside the lock (it reads the users snapshot).
    const std::string stamp = currentStamp ? currentStamp(s->login) : s->userStamp;
    if (stamp.empty() || stamp != s->userStamp) {
        Remove(s->token);
        return nullptr;
    }
    return s;
}

void WebSessions::Remove(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(token);
    if (it != sessions_.end()) sessions_.erase(it);
}

std::size_t WebSessions::Count() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::string WebSessions::SetCookie(std::string_view token) {
    std::string c(kSessionCookie);
    c += '=';
    c += token;
    c += "; Path=/; HttpOnly; SameSite=Strict";
    return c;
}

std::string WebSessions::ClearCookie() {
    std::string c(kSessionCookie);
    c += "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
    return c;
}

std::string WebSessions::TokenOf(std::string_view header) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view item = header.substr(pos, end - pos);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() > kSessionCookie.size() && item.substr(0, kSessionCookie.size()) == kSessionCookie &&
            item[kSessionCookie.size()] == '=') {
            std::string_view v = item.substr(kSessionCookie.size() + 1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
            // Only a token of our own form is looked up.
            if (v.size() == 64 && v.find_first_not_of("0123456789abcdef") == std::string_view::npos) return std::string(v);
            return {};
        }
        pos = end + 1;
    }
    return {};
}

}  // namespace server::web
