// The USB reader of one KM4 unit. The unit's stream is the marker
// 0A FF 0A FF 0A followed by a block of 160 data bytes, over and over; it is
// read 165 bytes at a time and the marker may fall anywhere in a read. Each
// pass runs the configuration exchange when one is asked for, reads, hands
// the whole blocks to the unit's KM4 object and plays one announcement step.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

namespace service {

class UsbReader;

// Cuts the unit's stream into its 160-byte blocks. The bytes before the
// first marker are dropped; a block between two markers goes on only when
// it holds exactly 160 bytes (bytes beyond 160 are dropped). The bytes of a
// marker broken off are data, and so is the byte that broke it.
class Km4Framer {
  public:
    static constexpr std::size_t kBlock = 160;
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    explicit Km4Framer(Sink sink) : sink_(std::move(sink)) {}
    void Feed(std::span<const std::uint8_t> bytes);

  private:
    void Put(std::uint8_t b) {
        if (fill_ < kBlock) block_[fill_++] = b;
    }
    Sink sink_;
    std::array<std::uint8_t, kBlock> block_{};
    std::size_t fill_ = 0;
    int matched_ = 0;
    bool first_ = true;
};

class GetKM4Thread {
  public:
    static constexpr std::uint32_t kReadSize = 165;
    static constexpr std::uint32_t kLossPauseMs = 500;

    static void Execute(UsbReader& reader, std::stop_token stop);
};

}  // namespace service
