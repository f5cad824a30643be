#include "shared/IpCallNote.h"

#include "shared/Text.h"

namespace shared {
namespace {

constexpr std::size_t kStartWidth = 19, kSerialWidth = 15;
constexpr std::string_view kPrefix = "ipcalldatas";

// A field of the note: cp1251, cut or padded, every control byte a blank.
std::string Field(std::string_view utf8, std::size_t width) {
    std::string f = FixedWidth(Utf8ToCp1251(utf8), width);
    for (char& c : f)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return f;
}

std::string Unpadded(std::string_view field) {
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return Cp1251ToUtf8(field);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string IpCallNote::Make() const {
    std::string out;
    out.reserve(kIpCallNoteSize);
    out += Field(start, kStartWidth);
    out += Field(serial, kSerialWidth);
    const int two = ((line % 100) + 100) % 100;
    out += static_cast<char>('0' + two / 10);
    out += static_cast<char>('0' + two % 10);
    out += Field(number, kIpCallNoteNumberWidth);
    out += Field(name, kIpCallNoteNameWidth);
    out += incoming ? '1' : '0';
    return out;
}

std::optional<IpCallNote> IpCallNote::Parse(std::string_view bytes) {
    if (bytes.size() != kIpCallNoteSize) return std::nullopt;
    std::size_t at = 0;
    auto field = [&](std::size_t width) {
        std::string_view f = bytes.substr(at, width);
        at += width;
        return f;
    };
    IpCallNote n;
    n.start = Cp1251ToUtf8(field(kStartWidth));
    n.serial = Cp1251ToUtf8(field(kSerialWidth));
    const std::string_view line = field(2);
    if (!IsDigit(line[0]) || !IsDigit(line[1])) return std::nullopt;
    n.line = (line[0] - '0') * 10 + (line[1] - '0');
    n.number = Unpadded(field(kIpCallNoteNumberWidth));
    n.name = Unpadded(field(kIpCallNoteNameWidth));
    n.incoming = field(1) == "1";
    return n;
}

std::string IpCallNoteName(std::uint32_t counter) {
    return std::string(kPrefix) + std::to_string(counter);
}

std::optional<std::uint32_t> IpCallNoteCounter(std::string_view fileName) {
    if (!StartsWith(fileName, kPrefix)) return std::nullopt;
    const std::string_view digits = fileName.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // One spelling per counter: "ipcalldatas07" is no note.
    if (IpCallNoteName(v) != fileName) return std::nullopt;
    return v;
}

}  // namespace shared
