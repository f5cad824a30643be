#include "shared/ScrambleText.h"

#include "shared/Text.h"

namespace shared {

const ScrambleKey& DefaultScrambleKey() {
    static const ScrambleKey key = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x4B, 0xF0, 0x68, 0x3D, 0xA5, 0x17,
                                    0xE2, 0x8C, 0x39, 0x76, 0xD4, 0x0B, 0x63, 0xBE, 0x25, 0x9F, 0x41};
    return key;
}

void ScrambleText(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key) {
    if (key.empty()) return;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
}

std::optional<ScrambleKey> ParseScrambleKey(std::string_view hex) {
    hex = Trim(hex);
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxScrambleKeyLength) return std::nullopt;
    ScrambleKey key;
    key.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return key;
}

std::string FormatScrambleKey(std::span<const std::uint8_t> key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(key.size() * 2);
    for (std::uint8_t b : key) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace shared
