#include "manager/CtiPairing.h"

#include <algorithm>
#include <cctype>

#include "platform/Clock.h"
#include "shared/Text.h"

namespace manager {
namespace {

using shared::CtiEventKind;

char Letter(const std::string& party) {
    return party.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(party[0])));
}

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void RemoveFirst(std::vector<std::string>& list, const std::string& value) {
    if (const auto it = std::find(list.begin(), list.end(), value); it != list.end()) list.erase(it);
}

// The text up to its first blank.
std::string Cut(const std::string& s) {
    return s.substr(0, s.find(' '));
}

// The party from its 4th character on, or `fallback` for a shorter party.
std::string NameOr(const std::string& party, const std::string& fallback) {
    return party.size() >= 4 ? party.substr(3) : fallback;
}

// A whole decimal number as text without leading zeros; empty when it is none.
std::string DecimalText(const std::string& s) {
    long long v = 0;
    if (s.empty() || s.find_first_of(" \t") != std::string::npos || !shared::ParseInt(s, v)) return {};
    return std::to_string(v);
}

}  // namespace

std::string CtiLineOfKey(const std::string& key) { return shared::CtiLineOfParty(key); }

CtiOutcome CtiPairing::Apply(const shared::CtiEvent& e, std::uint32_t tick) {
    CtiOutcome outcome;
    out_ = &outcome;
    tick_ = tick;
    const std::string& party = e.fields[0];
    switch (e.kind) {
        case CtiEventKind::Call: {
            if (party.size() > 1 && shared::StartsWith(party, "DC")) dcMode_ = true;
            std::size_t leg = legs_.size();
            if (!dcMode_) {
                for (std::size_t i = 0; i < legs_.size(); ++i)
                    if (legs_[i].party == party && legs_[i].callId == e.fields[1]) {
                        leg = i;
                        break;
                    }
            }
            const CtiLeg fields{party, e.fields[1], e.fields[2], e.fields[3]};
            if (leg == legs_.size())
                legs_.push_back(fields);
            else
                legs_[leg] = fields;
            if (!dcMode_) Pair(leg, false);
            break;
        }
        case CtiEventKind::ChangeId: {
            for (std::size_t i = 0; i < legs_.size(); ++i)
                if (legs_[i].party == party && legs_[i].callId == e.fields[1]) {
                    legs_[i].callId = e.fields[2];
                    if (!dcMode_) Pair(i, false);
                    break;
                }
            break;
        }
        case CtiEventKind::Del: {
            for (auto it = legs_.begin(); it != legs_.end(); ++it) {
                const bool same = dcMode_ ? it->party == party && it->field3 == e.fields[2] && it->field4 == e.fields[3]
                                          : it->party == party && it->callId == e.fields[1];
                if (same) {
                    legs_.erase(it);
                    break;
                }
            }
            RemoveFirst(outgoing_, party);
            RemoveFirst(incoming_, party);
            std::size_t groupLeg = legs_.size();
            const std::string& callId = e.fields[1];
            if (!dcMode_ && (shared::StartsWith(party, "E") || shared::StartsWith(party, "G"))) {
                if (const auto g = std::find(groupIds_.begin(), groupIds_.end(), callId); g != groupIds_.end()) {
                    const auto extensions = std::count_if(legs_.begin(), legs_.end(), [&](const CtiLeg& l) {
                        return l.callId == callId && shared::StartsWith(l.party, "E");
                    });
                    if (extensions == 1) {
                        groupIds_.erase(g);
                        for (std::size_t i = 0; i < legs_.size(); ++i)
                            if (legs_[i].callId == callId && Letter(legs_[i].party) == 'C') {
                                groupLeg = i;
                                break;
                            }
                    }
                }
            }
            Match(party);
            if (groupLeg < legs_.size()) Pair(groupLeg, true);
            break;
        }
        case CtiEventKind::State:
        case CtiEventKind::Change:
        case CtiEventKind::None:
            break;
    }
    Trim();
    out_ = nullptr;
    return outcome;
}

void CtiPairing::Pair(std::size_t leg, bool afterGroupEnd) {
    if (!afterGroupEnd) {
        PassCD(leg);
        if (PassCC(leg)) return;
    }
    if (PassGC(leg)) return;
    if (PassCE(leg)) return;
    PassEE(leg);
}

bool CtiPairing::PassCD(std::size_t leg) {
    bool acted = false;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        if (legs_[i].callId != legs_[leg].callId) continue;
        const char a = Letter(legs_[leg].party), b = Letter(legs_[i].party);
        if (!((a == 'C' && b == 'D') || (a == 'D' && b == 'C'))) continue;
        CtiLeg& c = a == 'C' ? legs_[leg] : legs_[i];
        const CtiLeg& d = a == 'C' ? legs_[i] : legs_[leg];
        if (!c.field3.empty()) continue;
        c.field3 = d.field3;
        Publish(c.party, d.party.size() > 4 ? d.party.substr(4) : std::string(), d.field3, false, true, 0);
        incoming_.push_back(c.party);
        acted = true;
    }
    return acted;
}

bool CtiPairing::PassCC(std::size_t leg) {
    const CtiLeg& a = legs_[leg];
    if (Letter(a.party) != 'C') return false;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        if (i == leg || legs_[i].callId != a.callId || Letter(legs_[i].party) != 'C') continue;
        // Copies: Match and Publish leave the legs alone, but keep it plain.
        const CtiLeg A = a, B = legs_[i];
        const bool aKnown = Contains(incoming_, A.party) || Contains(outgoing_, A.party);
        const bool bKnown = Contains(incoming_, B.party) || Contains(outgoing_, B.party);
        if (!aKnown && !bKnown) {
            const bool aDialled = !A.field4.empty() && Letter(A.field4) == 'D';
            const std::string ext = aDialled ? Cut(B.field4) : Cut(A.field4);
            const std::string number = aDialled ? A.field3 : B.field3;
            Publish(A.party, ext, number, true, true, 0);
            Publish(B.party, ext, number, true, true, 0);
        } else if (Contains(incoming_, B.party)) {
            Match(B.party);
            Publish(B.party, Cut(A.field4), B.field3, true, true, 1);
            Publish(A.party, Cut(A.field4), B.field3, true, true, 0);
        } else if (Contains(incoming_, A.party)) {
            Match(A.party);
            Publish(A.party, Cut(B.field4), A.field3, true, true, 1);
            Publish(B.party, Cut(B.field4), A.field3, true, true, 0);
        } else if (Contains(outgoing_, B.party)) {
            Match(B.party);
            Publish(B.party, Cut(A.field4), B.field4, true, false, 1);
            Publish(A.party, Cut(A.field4), B.field4, true, false, 0);
        } else {
            Match(A.party);
            Publish(A.party, Cut(B.field4), A.field4, true, false, 1);
            Publish(B.party, Cut(B.field4), A.field4, true, false, 0);
        }
        return true;
    }
    return false;
}

bool CtiPairing::PassGC(std::size_t leg) {
    bool acted = false;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        if (legs_[i].callId != legs_[leg].callId) continue;
        const char a = Letter(legs_[leg].party), b = Letter(legs_[i].party);
        if (!((a == 'C' && b == 'G') || (a == 'G' && b == 'C'))) continue;
        CtiLeg& c = a == 'C' ? legs_[leg] : legs_[i];
        const CtiLeg& g = a == 'C' ? legs_[i] : legs_[leg];
        groupIds_.push_back(c.callId);
        if (c.field3.empty()) c.field3 = g.field3;
        if (const auto p = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const CtiPending& q) { return q.key == c.party; });
            p != pending_.end())
            pending_.erase(p);
        acted = true;
    }
    return acted;
}

bool CtiPairing::PassCE(std::size_t leg) {
    if (Contains(groupIds_, legs_[leg].callId)) return false;
    bool acted = false;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        if (legs_[i].callId != legs_[leg].callId) continue;
        const char a = Letter(legs_[leg].party), b = Letter(legs_[i].party);
        if (!((a == 'C' && b == 'E') || (a == 'E' && b == 'C'))) continue;
        const CtiLeg c = a == 'C' ? legs_[leg] : legs_[i];
        const CtiLeg eRow = a == 'C' ? legs_[i] : legs_[leg];
        acted = true;
        if (eRow.field4.empty()) {
            // The extension placed the call.
            Publish(c.party, NameOr(eRow.party, eRow.field3), c.field4, true, false, 0);
            if (!Contains(outgoing_, c.party)) outgoing_.push_back(c.party);
        } else {
            const std::string ext = NameOr(eRow.party, eRow.field4);
            if (Contains(outgoing_, c.party)) {
                Match(c.party);
                Publish(c.party, ext, c.field4, true, false, 1);
            } else if (!Contains(incoming_, c.party)) {
                Publish(c.party, ext, c.field3, true, true, 0);
                incoming_.push_back(c.party);
            } else {
                Match(c.party);
                Publish(c.party, ext, c.field3, true, true, 1);
            }
        }
    }
    return acted;
}

bool CtiPairing::PassEE(std::size_t leg) {
    const CtiLeg A = legs_[leg];
    if (Letter(A.party) != 'E') return false;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        const CtiLeg& other = legs_[i];
        if (other.callId != A.callId || Letter(other.party) != 'E' || Upper(other.party) == Upper(A.party)) continue;
        const CtiLeg B = other;
        if (B.field4.empty()) {
            Publish(B.party, NameOr(B.party, B.field3), A.field4, true, false, 0);
            Publish(A.party, NameOr(A.party, A.field4), A.field3, true, true, 0);
        } else {
            Publish(A.party, NameOr(A.party, A.field3), B.field4, true, false, 0);
            Publish(B.party, NameOr(B.party, B.field4), B.field3, true, true, 0);
        }
        return true;
    }
    return false;
}

void CtiPairing::Publish(const std::string& key, const std::string& ext, const std::string& number, bool extIsNumber,
                         bool incoming, std::int32_t direction) {
    if (shared::StartsWith(key, "E")) {
        const std::string own = key.size() > 3 ? DecimalText(key.substr(3)) : std::string();
        for (const auto& p : pending_)
            if ((!own.empty() && p.ext == own) || p.key == key) return;
    }
    CtiPending p;
    p.key = key;
    const std::string value = extIsNumber ? DecimalText(ext) : std::string();
    p.ext = !value.empty() && value != "0" ? value : ext;
    if (incoming) {
        p.number = "incoming";
        p.callerId = number;
    } else {
        p.number = number;
    }
    p.direction = direction ? 1 : 0;
    p.tick = tick_;
    pending_.push_back(std::move(p));
}

void CtiPairing::Match(const std::string& key) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        if (platform::TickDiff(tick_, it->tick) > kMoveAfterMs)
            out_->moved.push_back({it->key, CtiLineOfKey(it->key), it->ext, it->number, it->callerId, it->direction});
        it = pending_.erase(it);
    }
}

void CtiPairing::Trim() {
    const auto before = pending_.size();
    std::erase_if(pending_, [&](const CtiPending& p) {
        return platform::TickDiff(tick_, p.tick) > limits_.pendingMaxAgeMs;
    });
    if (pending_.size() != before)
        out_->notes.push_back("CTI: отброшено вызовов без конца участка старше 12 ч: " +
                              std::to_string(before - pending_.size()));
    auto cap = [&](auto& list, std::size_t limit, const char* what) {
        if (list.size() <= limit) return;
        const auto extra = list.size() - limit;
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(extra));
        out_->notes.push_back(std::string("CTI: таблица ") + what + " переполнена, удалено старейших записей: " +
                              std::to_string(extra));
    };
    cap(legs_, limits_.legs, "участков вызовов");
    cap(incoming_, limits_.parties, "входящих линий");
    cap(outgoing_, limits_.parties, "исходящих линий");
    cap(groupIds_, limits_.groupIds, "групповых вызовов");
    cap(pending_, limits_.pending, "ожидающих вызовов");
}

}  // namespace manager
