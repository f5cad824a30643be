// The announcement settings of a KM4 unit: up to eight files
// <serial>Line<n> in the manager folder (n 1..4 incoming calls into lines 1..4,
// 5..8 outgoing calls into lines 1..4), each a little-endian u32 length L,
// L bytes of WAV path (cp1251, no terminator) and one byte of delay in
// seconds. The console server writes them, the recording service and the
// console server read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

// The longest path the writers accept (the width of its request field) and
// the longest a reader takes (the recording service reads below 528 bytes).
inline constexpr std::size_t kAnnouncementPathWidth = 500;
inline constexpr std::size_t kAnnouncementMaxReadPath = 527;

struct AnnouncementSlot {
    std::string path;  // UTF-8
    std::uint8_t delay = 0;
    bool operator==(const AnnouncementSlot&) const = default;
};

// "<serial>Line<slot>".
std::string AnnouncementFileName(std::string_view serial, int slot);

std::string EncodeAnnouncement(const AnnouncementSlot& slot);
// nullopt when the file is shorter than its length says or the length is
// above kAnnouncementMaxReadPath. A file that ends right after the path
// reads with delay 0.
std::optional<AnnouncementSlot> DecodeAnnouncement(std::string_view bytes);

// A path a console may name for an announcement: absolute, ending in
// ".wav" (any case), without a ".." part and at most kAnnouncementPathWidth
// cp1251 bytes. The empty path (no message) is accepted too.
bool IsAcceptableAnnouncementPath(std::string_view utf8);

}  // namespace shared
