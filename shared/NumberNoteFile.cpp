#include "shared/NumberNoteFile.h"

namespace shared {
namespace {

constexpr std::string_view kPrefixes[] = {"numberkm", "iumberkm", "mumberkm"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view NumberNotePrefix(NumberNoteKind kind) {
    return kPrefixes[static_cast<int>(kind)];
}

std::string NumberNoteName(NumberNoteKind kind, std::string_view serial, char line, int counter) {
    std::string name(NumberNotePrefix(kind));
    name += serial;
    name += line;
    name += std::to_string(counter);
    return name;
}

std::optional<NumberNoteNameParts> ParseNumberNoteName(std::string_view name) {
    constexpr std::size_t kFixed = kNumberNotePrefixSize + kNumberNoteSerialSize + 1;
    if (name.size() < kFixed || name.size() > kFixed + 2) return std::nullopt;
    for (int k = 0; k < 3; ++k) {
        const auto kind = static_cast<NumberNoteKind>(k);
        if (!name.starts_with(NumberNotePrefix(kind))) continue;
        const char line = name[kFixed - 1];
        if (!IsDigit(line)) return std::nullopt;
        int counter = 0;
        for (char c : name.substr(kFixed)) {
            if (!IsDigit(c)) return std::nullopt;
            counter = counter * 10 + (c - '0');
        }
        return NumberNoteNameParts{
            kind, std::string(name.substr(kNumberNotePrefixSize, kNumberNoteSerialSize)), line, counter};
    }
    return std::nullopt;
}

std::string EncodeNumberNote(std::string_view text) {
    if (text.size() > kNumberNoteMaxText) text = text.substr(0, kNumberNoteMaxText);
    std::string bytes(1, static_cast<char>(text.size()));
    bytes += text;
    return bytes;
}

std::optional<std::string> DecodeNumberNote(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::size_t n = static_cast<std::uint8_t>(bytes[0]);
    if (n > kNumberNoteMaxText) n = kNumberNoteMaxText;
    return std::string(bytes.substr(1, n));
}

std::optional<LineNumber> LineNumberOfNote(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return LineNumber{text[0] == 'i', std::string(text.substr(1))};
}

}  // namespace shared
