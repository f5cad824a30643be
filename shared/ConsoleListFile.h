// "ondata" in the manager folder: the consoles logged in to the console
// server, so that a restarted server can take them back. One entry after
// another, no header, no count: a length byte and that many bytes of the
// console's IPv4 address, then a length byte and that many bytes of the user
// name (cp1251).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shared {

inline constexpr const char* kConsoleListFileName = "ondata";
// The file holds who is logged in from where: mode 0600.
inline constexpr unsigned kConsoleListFileMode = 0600;

struct ConsoleEntry {
    std::string host;  // dotted IPv4
    std::string user;  // UTF-8
    bool operator==(const ConsoleEntry&) const = default;
};

// The whole file. A text longer than 255 bytes is cut to 255.
std::string EncodeConsoleList(const std::vector<ConsoleEntry>& entries);
// The entries of a file: reading stops at an entry cut short by the file's
// end, and entries whose address is not a dotted IPv4 address are dropped.
std::vector<ConsoleEntry> DecodeConsoleList(std::string_view bytes);

// True for a dotted IPv4 address ("127.0.0.2"): four decimal numbers 0..255.
bool IsIpv4Text(std::string_view text);

}  // namespace shared
