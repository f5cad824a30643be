// The reader of one KSS unit on USB: the configuration exchange when asked
// (at start and on the mailbox's requests), then reads of 480 bytes fed to
// the unit's KSS object, which records its 30 channels.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>

namespace service {

class UsbReader;

class GetKSSThread {
  public:
    static constexpr std::uint32_t kReadSize = 480;
    static constexpr std::uint32_t kLossPauseMs = 500;
    static constexpr std::uint8_t kEthernetMode = 2;

    // What the last configuration exchange told of the unit.
    struct UnitLink {
        std::uint8_t transferMode = 1;          // DeviceBlock byte 20
        std::array<std::uint8_t, 4> ip{};       // DeviceBlock bytes 0..3
        bool readRequest = true, writeRequest = false;
    };
    // The configuration exchange with the unit, run under the hub's
    // exchange lock while a request is pending; updates `link` from the
    // unit's answer. Without the exchange built the unit stays a USB unit.
    static void RunExchange(UsbReader& reader, UnitLink& link);

    static void Execute(UsbReader& reader, std::stop_token stop);
};

}  // namespace service
