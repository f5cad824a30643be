// Bounded views of a signalling message for the parsers: a word at an
// offset, and a window whose start and length are clamped to the message,
// so offsets counted back from a short message's end never underflow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace service::signalling {

inline bool HasWordAt(std::span<const std::uint8_t> m, std::size_t at, std::string_view word) {
    if (at > m.size() || m.size() - at < word.size()) return false;
    return std::equal(word.begin(), word.end(), m.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

inline std::span<const std::uint8_t> Window(std::span<const std::uint8_t> m, std::ptrdiff_t from,
                                            std::ptrdiff_t length) {
    const auto size = static_cast<std::ptrdiff_t>(m.size());
    from = std::clamp<std::ptrdiff_t>(from, 0, size);
    length = std::clamp<std::ptrdiff_t>(length, 0, size - from);
    return m.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
}

}  // namespace service::signalling
