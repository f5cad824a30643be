// The reader of one KSS unit on USB: the configuration exchange when asked
// (at start and on the mailbox's requests), then reads of 480 bytes fed to
// the unit's KSS object, which records its 30 channels.
#pragma once

#include <cstdint>
#include <stop_token>

namespace service {

class UsbReader;

class GetKSSThread {
  public:
    static constexpr std::uint32_t kReadSize = 480;
    // One read of a configuration answer.
    static constexpr std::uint32_t kAnswerReadSize = 240000;
    static constexpr std::uint32_t kLossPauseMs = 500;
    static constexpr std::uint8_t kEthernetMode = 2;

    static void Execute(UsbReader& reader, std::stop_token stop);
};

}  // namespace service
