// The call-number notes of the analog-line units: small files that the
// recording service leaves for the console server (its PKHttpServer folder)
// and for the archive manager (the PKService folder), each deleted by its
// reader. Three kinds, named kind (8 characters) + unit serial (15) + one
// line character + a counter 0 to 99:
//   numberkm  the number of a line's call; line "1" to "4"; content one
//             length byte n and n bytes: "i" and the calling number, or "o"
//             and the dialled digits (single-byte characters)
//   iumberkm  ringing began; line "0" to "3"; one byte 0x00
//   mumberkm  ringing ended without an answer; line "0" to "3"; one byte 0x00
// A note is written whole under a temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

enum class NumberNoteKind { Number, Ring, RingOver };

inline constexpr std::size_t kNumberNotePrefixSize = 8;
inline constexpr std::size_t kNumberNoteSerialSize = 15;
// The longest text a number note carries ("i"/"o" and the digits).
inline constexpr std::size_t kNumberNoteMaxText = 127;
inline constexpr int kNumberNoteCounters = 100;

std::string_view NumberNotePrefix(NumberNoteKind kind);

// The file name; `line` is the line character ('1'..'4' for a number note,
// '0'..'3' for the others), `counter` 0 to 99.
std::string NumberNoteName(NumberNoteKind kind, std::string_view serial, char line, int counter);

struct NumberNoteNameParts {
    NumberNoteKind kind;
    std::string serial;
    char line;
    int counter;
};
// A name of exactly the form above (a counter of up to two digits, a line
// digit); nullopt for any other name.
std::optional<NumberNoteNameParts> ParseNumberNoteName(std::string_view name);

// The content of a number note: the length byte and the text, cut at
// kNumberNoteMaxText bytes.
std::string EncodeNumberNote(std::string_view text);
// The content of a ring or ring-over note.
inline std::string EncodeSignalNote() {
    return std::string(1, '\0');
}

// The text of a number note: the bytes the length byte announces (those
// present, at most kNumberNoteMaxText); nullopt for an empty file.
std::optional<std::string> DecodeNumberNote(std::string_view bytes);

// What a number note says about its line.
struct LineNumber {
    bool incoming = false;  // the text began with "i"
    std::string number;     // the text without its letter; empty: the call has no number
};
// nullopt for a text without a letter.
std::optional<LineNumber> LineNumberOfNote(std::string_view text);

}  // namespace shared
