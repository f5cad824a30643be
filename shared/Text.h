// Text helpers shared by every program: the cp1251 codec used at every file
// and wire boundary, trimming and fixed-width fields.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shared {

// UTF-8 -> cp1251. A character that cp1251 cannot hold, and a malformed UTF-8
// sequence, become '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// cp1251 -> UTF-8. Every byte maps to one character, so this never fails.
std::string Cp1251ToUtf8(std::string_view cp1251);

// Removes every character <= ' ' (blanks, control characters, zero bytes)
// from both ends.
std::string_view Trim(std::string_view text);
std::string TrimCopy(std::string_view text);

// `text` cut or padded with `pad` to exactly `width` bytes.
std::string FixedWidth(std::string_view text, std::size_t width, char pad = ' ');

// A fixed field read from raw bytes: cut at the first zero byte, then trimmed.
std::string ReadFixedField(std::span<const std::uint8_t> bytes);
std::string ReadFixedField(std::string_view bytes);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// Parses a whole decimal number (optional sign, digits only, surrounding
// blanks allowed). Returns false on anything else or overflow.
bool ParseInt(std::string_view text, long long& value);

// True when `text` is not empty and holds only the digits 0-9.
bool AllDigits(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int HexDigit(char c);

// Outside text for a log line: bytes that are not printable ASCII (and the
// backslash) as \xNN, so that no line end or odd byte reaches the log.
std::string PrintableText(std::string_view text);

}  // namespace shared
