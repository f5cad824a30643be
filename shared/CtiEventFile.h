// The event files of the CTI source: one small file per event, its kind
// given by how the name begins, its content 200 bytes of cp1251 text in four
// blank-padded fields of 50 characters.
//
//   "cal"        a call leg is reported or updated: party, call id, two numbers
//   "changedat"  a leg's call id changes: party, old call id, new call id
//   "del"        a call leg ends: party, call id, two numbers
//   "sta", "cha" (other than "changedat"): read and deleted, no effect
//
// Names are compared exactly. Names this module makes are never 22
// characters long: such names in the recording service's folder are its
// command files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

inline constexpr std::size_t kCtiEventSize = 200;
inline constexpr std::size_t kCtiFieldWidth = 50;
inline constexpr std::size_t kCommandFileNameLength = 22;

enum class CtiEventKind {
    None,      // not an event file: left alone
    Call,      // "cal"
    ChangeId,  // "changedat"
    Del,       // "del"
    State,     // "sta": read and deleted only
    Change,    // "cha" other than "changedat": read and deleted only
};

CtiEventKind CtiKindOfName(std::string_view name);
// The prefix a kind's names begin with ("" for None).
std::string_view CtiNamePrefix(CtiEventKind kind);

// A name for the event numbered `sequence`: the prefix and the number with
// at least eight digits, so names sort in write order; never 22 characters.
std::string MakeCtiEventName(CtiEventKind kind, std::uint64_t sequence);

struct CtiEvent {
    CtiEventKind kind = CtiEventKind::None;
    std::array<std::string, 4> fields;  // UTF-8, trimmed of blanks and control characters

    bool operator==(const CtiEvent&) const = default;
};

// The content of a file of `kind`. Fewer than 200 bytes read as if padded
// with blanks, and everything from a zero byte on as blanks; more than 200
// are not looked at. Nullopt for an empty file.
std::optional<CtiEvent> ParseCtiEvent(CtiEventKind kind, std::string_view bytes);

// The line of a party: without "CO" in front (when longer than 2), then
// without the first eight characters when it begins "DCS" (and is longer
// than 8), trimmed.
std::string CtiLineOfParty(std::string_view party);

// 200 bytes: each field in cp1251, cut at 50 characters, padded with blanks.
std::string EncodeCtiEvent(const std::array<std::string, 4>& fields);

}  // namespace shared
