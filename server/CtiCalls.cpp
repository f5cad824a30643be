#include "server/CtiCalls.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "server/TForm1.h"
#include "shared/Text.h"

namespace server {

namespace {

using shared::CtiEventKind;

char First(const std::string& party) {
    return party.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(party[0])));
}
bool Is(const CtiCallLeg& leg, char letter) { return First(leg.party) == letter; }
bool IsExactly(const CtiCallLeg& leg, char letter) { return !leg.party.empty() && leg.party[0] == letter; }

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The extension number of an "E" party (from its 4th character on), or
// `fallback` for a party of 3 characters or fewer.
const std::string& ExtOr(const std::string& party, const std::string& ext, const std::string& fallback) {
    return party.size() > 3 ? ext : fallback;
}
std::string ExtOf(const std::string& party) { return party.size() > 3 ? party.substr(3) : std::string(); }

template <class T>
void CapFront(std::vector<T>& list, std::size_t cap, const char* what, CtiStep& step) {
    if (list.size() <= cap) return;
    const std::size_t drop = list.size() - cap;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
    step.notes.push_back(std::string("CTI: ") + what + " full; " + std::to_string(drop) + " oldest dropped");
}

void AddOnce(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}
void RemoveFirst(std::vector<std::string>& list, const std::string& text) {
    if (auto it = std::find(list.begin(), list.end(), text); it != list.end()) list.erase(it);
}

}  // namespace

CtiStep CtiCallPairing::Apply(const shared::CtiEvent& e) {
    CtiStep step;
    const auto& [party, f2, f3, f4] = e.fields;
    switch (e.kind) {
        case CtiEventKind::Call: {
            if (party.size() > 1 && shared::StartsWith(party, "DC")) dcMode_ = true;
            std::size_t current = legs_.size();
            if (!dcMode_) {
                for (std::size_t i = 0; i < legs_.size(); ++i)
                    if (legs_[i].party == party && legs_[i].callId == f2) {
                        current = i;
                        break;
                    }
            }
            if (current == legs_.size())
                legs_.push_back({party, f2, f3, f4});
            else
                legs_[current] = {party, f2, f3, f4};
            if (!dcMode_) Pair(current, false, step);
            break;
        }
        case CtiEventKind::ChangeId: {
            auto it = std::find_if(legs_.begin(), legs_.end(),
                                   [&](const CtiCallLeg& l) { return l.party == party && l.callId == f2; });
            if (it == legs_.end()) break;
            it->callId = f3;
            if (!dcMode_) Pair(static_cast<std::size_t>(it - legs_.begin()), false, step);
            break;
        }
        case CtiEventKind::Del: {
            auto it = std::find_if(legs_.begin(), legs_.end(), [&](const CtiCallLeg& l) {
                return l.party == party &&
                       (dcMode_ ? l.callingNumber == f3 && l.calledNumber == f4 : l.callId == f2);
            });
            if (it != legs_.end()) legs_.erase(it);
            step.ended = party;
            RemoveFirst(outgoingTrunks_, party);
            const bool group = std::find(groupCallIds_.begin(), groupCallIds_.end(), f2) != groupCallIds_.end();
            if (!dcMode_ && (shared::StartsWith(party, "E") || shared::StartsWith(party, "G")) && group) {
                const auto extensions = std::count_if(legs_.begin(), legs_.end(), [&](const CtiCallLeg& l) {
                    return IsExactly(l, 'E') && l.callId == f2;
                });
                if (extensions == 1) {
                    RemoveFirst(groupCallIds_, f2);
                    auto trunk = std::find_if(legs_.begin(), legs_.end(),
                                              [&](const CtiCallLeg& l) { return Is(l, 'C') && l.callId == f2; });
                    if (trunk != legs_.end()) Pair(static_cast<std::size_t>(trunk - legs_.begin()), true, step);
                }
            }
            break;
        }
        default: break;  // "sta", "cha": read and deleted only
    }
    Cap(step);
    return step;
}

void CtiCallPairing::Pair(std::size_t current, bool afterDel, CtiStep& step) {
    const std::string callId = legs_[current].callId;
    std::vector<std::size_t> partners;
    for (std::size_t i = 0; i < legs_.size(); ++i)
        if (i != current && legs_[i].callId == callId) partners.push_back(i);
    // The trunk and the other leg of a partner pair, when their letters are `c` and `other`.
    auto pairOf = [&](std::size_t p, char other, bool exact) -> std::pair<CtiCallLeg*, CtiCallLeg*> {
        CtiCallLeg& a = legs_[current];
        CtiCallLeg& b = legs_[p];
        auto has = [&](const CtiCallLeg& l, char letter) { return exact ? IsExactly(l, letter) : Is(l, letter); };
        if (has(a, 'C') && has(b, other)) return {&a, &b};
        if (has(b, 'C') && has(a, other)) return {&b, &a};
        return {nullptr, nullptr};
    };

    if (!afterDel) {
        for (std::size_t p : partners) {
            auto [c, d] = pairOf(p, 'D', false);
            if (!c || !c->callingNumber.empty()) continue;
            c->callingNumber = d->callingNumber;
            step.calls.push_back({c->party, d->party.size() > 4 ? d->party.substr(4) : "", d->callingNumber, false, true});
        }
    }

    bool found = false;
    for (std::size_t p : partners) {
        auto [c, g] = pairOf(p, 'G', false);
        if (!c) continue;
        found = true;
        AddOnce(groupCallIds_, callId);
        if (c->callingNumber.empty()) c->callingNumber = g->callingNumber;
    }
    if (found) return;

    for (std::size_t p : partners) {
        auto [c, e] = pairOf(p, 'E', true);
        if (!c) continue;
        found = true;
        const std::string ext = ExtOf(e->party);
        if (e->calledNumber.empty()) {  // the extension placed the call
            step.calls.push_back({c->party, ExtOr(e->party, ext, e->callingNumber), c->calledNumber, true, false});
            AddOnce(outgoingTrunks_, c->party);
        } else {
            const std::string& number = ExtOr(e->party, ext, e->calledNumber);
            const bool outgoing =
                std::find(outgoingTrunks_.begin(), outgoingTrunks_.end(), c->party) != outgoingTrunks_.end();
            step.calls.push_back(
                {c->party, number, outgoing ? c->calledNumber : c->callingNumber, true, !outgoing});
        }
    }
    if (found) return;

    const CtiCallLeg& l = legs_[current];
    for (std::size_t p : partners) {
        const CtiCallLeg& q = legs_[p];
        if (SameNoCase(q.party, l.party) || !Is(l, 'E') || !Is(q, 'E')) continue;
        const std::string extL = ExtOf(l.party), extP = ExtOf(q.party);
        if (q.calledNumber.empty()) {
            step.calls.push_back({q.party, ExtOr(q.party, extP, q.callingNumber), l.calledNumber, true, false});
            step.calls.push_back({l.party, ExtOr(l.party, extL, l.calledNumber), l.callingNumber, true, true});
        } else {
            step.calls.push_back({l.party, ExtOr(l.party, extL, l.callingNumber), q.calledNumber, true, false});
            step.calls.push_back({q.party, ExtOr(q.party, extP, q.calledNumber), q.callingNumber, true, true});
        }
        break;
    }
}

void CtiCallPairing::Cap(CtiStep& step) {
    CapFront(legs_, limits_.legs, "leg table", step);
    CapFront(outgoingTrunks_, limits_.outgoingTrunks, "outgoing trunk list", step);
    CapFront(groupCallIds_, limits_.groupCallIds, "group call list", step);
}

std::string CtiShownNumber(const std::string& number, bool normalize) {
    long long value = 0;
    if (normalize && shared::ParseInt(number, value) && value != 0 && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max())
        return std::to_string(value);
    return number;
}

std::optional<CtiPush> ApplyCtiCall(std::vector<CtiLine>& table, const CtiCallState& call, std::size_t cap,
                                    std::vector<std::string>* notes) {
    const std::string shown = CtiShownNumber(call.number, call.normalize);
    const std::uint8_t incoming = call.incoming ? 1 : 0;
    for (auto& entry : table)
        if (entry.line == call.party) {
            entry.number = shown;
            entry.partyNumber = call.otherNumber;
            entry.incoming = incoming;
        }
    if (shared::StartsWith(call.party, "E")) {
        const std::string ext = CtiShownNumber(call.party.substr(std::min<std::size_t>(3, call.party.size())), true);
        for (const auto& entry : table)
            if (entry.number == ext || entry.line == call.party) return std::nullopt;
    }
    table.push_back({call.party, shown, call.otherNumber, incoming});
    if (table.size() > cap) {
        table.erase(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(table.size() - cap));
        if (notes) notes->push_back("CTI: line table full; the oldest entry dropped");
    }
    return CtiPush{shared::CtiLineOfParty(call.party), call.otherNumber, call.number, call.incoming};
}

void EndCtiLine(std::vector<CtiLine>& table, const std::string& party) {
    auto it = std::find_if(table.begin(), table.end(), [&](const CtiLine& l) { return l.line == party; });
    if (it != table.end()) table.erase(it);
}

}  // namespace server
