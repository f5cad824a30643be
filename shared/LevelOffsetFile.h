// offset.txt in the PKManager folder: the four level offsets of the KM4
// units (DeviceBlock bytes 22..25) as eight upper-case hexadecimal digits,
// no line end. One file serves every KM4 unit; each read-back rewrites it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

inline constexpr std::string_view kLevelOffsetFileName = "offset.txt";
using LevelOffsets = std::array<std::uint8_t, 4>;

std::string FormatLevelOffsets(const LevelOffsets& levels);
// The first eight characters as four two-digit hexadecimal numbers (either
// case); nullopt when there are fewer or one of them is not hexadecimal.
std::optional<LevelOffsets> ParseLevelOffsets(std::string_view text);

}  // namespace shared
