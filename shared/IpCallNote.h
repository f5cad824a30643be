// Call notes of VoIP recordings: the file ipcalldatas<N> (N 0 to 99, counting
// round) that the recording service leaves in its own folder (for the
// archive manager) and in the PKHttpServer folder (for the console server)
// when the numbers of a recorded VoIP call become known or change.
// 107 cp1251 bytes, no line end:
//    0  19  start of the recording, "dd.mm.yyyy hh mm ss" (from its file name)
//   19  15  serial of the unit or capture that named the recording
//   34   2  line: the call's channel, two digits "01" to "40"
//   36  30  first number, blank-padded or cut
//   66  40  second number or text, blank-padded or cut
//  106   1  state: '1' incoming, '0' otherwise
// Writers put a note whole under a temporary name in the same folder and
// rename it into place, so a reader never sees part of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

inline constexpr std::size_t kIpCallNoteSize = 107;
// Notes are numbered 0 to kIpCallNoteSlots - 1.
inline constexpr std::uint32_t kIpCallNoteSlots = 100;
inline constexpr std::size_t kIpCallNoteNumberWidth = 30;
inline constexpr std::size_t kIpCallNoteNameWidth = 40;

struct IpCallNote {
    std::string start;   // "dd.mm.yyyy hh mm ss"
    std::string serial;  // 15 characters
    int line = 1;        // the channel, 1 to 40 (a VoIP slot + 1)
    std::string number;  // UTF-8
    std::string name;    // UTF-8
    bool incoming = false;

    bool operator==(const IpCallNote&) const = default;

    // The 107 bytes. Each text is cut or blank-padded to its width after its
    // conversion to cp1251; control bytes become blanks, so a note is always
    // one line of printable text. The line is written as its last two digits.
    std::string Make() const;
    // Reads 107 bytes; nullopt for any other size or a line field that is not
    // two digits. The numbers come back without their padding.
    static std::optional<IpCallNote> Parse(std::string_view bytes);
};

// "ipcalldatas" and the counter.
std::string IpCallNoteName(std::uint32_t counter);
// The counter of a note's file name; nullopt for any other name (temporary
// names of a note being written included).
std::optional<std::uint32_t> IpCallNoteCounter(std::string_view fileName);

}  // namespace shared
