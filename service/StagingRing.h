// The staging rings of the recording channels: a channel's audio is stored
// into its ring as it comes and written to its file at each flush.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace service {

// The `count` bytes that end at `pos` of a ring of `size` bytes, as one
// piece or, when they wrap, the piece at the ring's end and the one at its
// start.
inline std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> RingTail(
    const std::uint8_t* ring, std::uint32_t size, std::uint32_t pos, std::uint32_t count) {
    if (count <= pos) return {{ring + (pos - count), count}, {}};
    const std::uint32_t tail = count - pos;  // bytes at the ring's end
    return {{ring + (size - tail), tail}, {ring, pos}};
}

}  // namespace service
