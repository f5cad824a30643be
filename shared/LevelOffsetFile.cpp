#include "shared/LevelOffsetFile.h"

#include "shared/Text.h"

namespace shared {
std::string FormatLevelOffsets(const LevelOffsets& levels) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (auto v : levels) {
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 15]);
    }
    return out;
}

std::optional<LevelOffsets> ParseLevelOffsets(std::string_view text) {
    if (text.size() < 8) return std::nullopt;
    LevelOffsets levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        levels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return levels;
}

}  // namespace shared
