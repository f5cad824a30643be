#include "sim/feeds/CtiSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "shared/FdIo.h"

namespace sim {
namespace {

bool WriteNew(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = shared::WriteAll(fd, bytes.data(), bytes.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::string UnescapeBytes(const std::string& w) {
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '\\' && i + 3 < w.size() + 0 && w[i + 1] == 'x') {
            const std::string hex = w.substr(i + 2, 2);
            if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 3;
                continue;
            }
        }
        out += w[i];
    }
    return out;
}

CtiSource::CtiSource(std::vector<std::string> folders, std::uint64_t sequence)
    : folders_(std::move(folders)), sequence_(sequence) {}

bool CtiSource::Raw(const std::string& name, const std::string& bytes) {
    bool ok = true;
    for (const auto& f : folders_) ok = WriteNew(f + "/" + name, bytes) && ok;
    ++written_;
    return ok;
}

bool CtiSource::Event(shared::CtiEventKind kind, const std::array<std::string, 4>& fields) {
    return Raw(shared::MakeCtiEventName(kind, sequence_++), shared::EncodeCtiEvent(fields));
}

bool CtiSource::Cal(const Leg& leg) {
    auto it = std::find_if(legs_.begin(), legs_.end(),
                           [&](const Leg& l) { return l.party == leg.party && l.callId == leg.callId; });
    if (it == legs_.end())
        legs_.push_back(leg);
    else
        *it = leg;
    return Event(shared::CtiEventKind::Call, {leg.party, leg.callId, leg.field3, leg.field4});
}

bool CtiSource::Del(const Leg& leg) {
    std::erase_if(legs_, [&](const Leg& l) { return l.party == leg.party && l.callId == leg.callId; });
    return Event(shared::CtiEventKind::Del, {leg.party, leg.callId, leg.field3, leg.field4});
}

bool CtiSource::Macro(const std::vector<std::string>& w, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (w.empty()) return fail("no step");
    const std::string& m = w[0];
    const auto n = w.size();
    auto legsOf = [&](const std::string& id) {
        std::vector<Leg> out;
        for (const auto& l : legs_)
            if (l.callId == id) out.push_back(l);
        return out;
    };
    bool ok = true;
    if (m == "incoming" && n == 5) {
        ok = Cal({"CO" + w[2], w[1], w[4], ""}) && Cal({"EXT" + w[3], w[1], w[4], w[3]});
    } else if (m == "outgoing" && n == 5) {
        ok = Cal({"EXT" + w[3], w[1], w[3], ""}) && Cal({"CO" + w[2], w[1], "", w[4]});
    } else if (m == "internal" && n == 4) {
        ok = Cal({"EXT" + w[2], w[1], w[2], w[3]}) && Cal({"EXT" + w[3], w[1], w[2], ""});
    } else if (m == "group" && n >= 6) {
        ok = Cal({"CO" + w[2], w[1], w[4], ""}) && Cal({"G" + w[3], w[1], w[4], ""});
        for (std::size_t i = 5; i < n; ++i) ok = Cal({"EXT" + w[i], w[1], w[4], w[i]}) && ok;
    } else if (m == "answer" && n == 3) {
        for (const auto& l : legsOf(w[1]))
            if (l.party.starts_with("G")) ok = Del(l) && ok;
        for (const auto& l : legsOf(w[1]))
            if (l.party.starts_with("EXT") && l.party != "EXT" + w[2]) ok = Del(l) && ok;
    } else if (m == "transfer" && n == 3) {
        std::string caller;
        for (const auto& l : legsOf(w[1])) {
            if (l.party.starts_with("CO")) caller = l.field3;
            if (l.party.starts_with("EXT")) ok = Del(l) && ok;
        }
        ok = Cal({"EXT" + w[2], w[1], caller, w[2]}) && ok;
    } else if (m == "dc" && n == 2) {
        ok = Cal({w[1], "0", "", ""});
    } else if (m == "end" && n == 2) {
        const auto legs = legsOf(w[1]);
        for (const auto& l : legs)
            if (!l.party.starts_with("CO")) ok = Del(l) && ok;
        for (const auto& l : legs)
            if (l.party.starts_with("CO")) ok = Del(l) && ok;
    } else if ((m == "cal" || m == "del" || m == "changedat" || m == "sta") && n >= 2 && n <= 5) {
        std::array<std::string, 4> f;
        for (std::size_t i = 1; i < n; ++i) f[i - 1] = w[i];
        const auto kind = shared::CtiKindOfName(m);
        if (kind == shared::CtiEventKind::Call) return Cal({f[0], f[1], f[2], f[3]}) || fail("cannot write");
        if (kind == shared::CtiEventKind::Del) return Del({f[0], f[1], f[2], f[3]}) || fail("cannot write");
        ok = Event(kind, f);
    } else if (m == "raw" && n == 3) {
        ok = Raw(w[1], UnescapeBytes(w[2]));
    } else {
        return fail("unknown step or wrong number of words: " + m);
    }
    return ok || fail("cannot write an event file");
}

}  // namespace sim
