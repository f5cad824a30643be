// The reader of one KS unit on USB: reads the unit's E1 stream in blocks of
// 64 bytes, one per frame, and records its 30 channels into TempData.
#pragma once

#include <cstdint>
#include <stop_token>

namespace service {

class UsbReader;

class TGetKSThread {
  public:
    static constexpr std::uint32_t kBlockSize = 64;
    static constexpr std::uint32_t kStartPauseMs = 100;
    // Pause after a read that gave no bytes and the reset of the unit.
    static constexpr std::uint32_t kZeroReadPauseMs = 14000;
    // Pause after a read with a status the loop does not know.
    static constexpr std::uint32_t kOddStatusPauseMs = 10;

    // The thread body: reads until a read fails (the unit's loss: its
    // recordings are flushed and handed over, its port power-cycled when it
    // is still listed) or until `stop`.
    static void Execute(UsbReader& reader, std::stop_token stop);
};

}  // namespace service
