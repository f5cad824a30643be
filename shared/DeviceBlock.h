// The 26-byte configuration block of an Ethernet-capable unit (KTS, KSS,
// KM4): its own address, where it sends its frames, and its transfer mode.
// The same bytes stand in the unit's settings file, in the settings command
// from byte 15 on and in the unit's answer to a query from answer byte 6 on.
// Only the transfer mode and the unit's address mean something to the
// recording service; every other byte passes through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shared/EthUnit.h"

namespace shared {

enum class TransferMode : std::uint8_t { Usb = 1, Ethernet = 2, UsbAndEthernet = 3 };

struct DeviceBlock {
    static constexpr std::size_t kSize = 26;
    // Offsets of the fields in the block.
    static constexpr std::size_t kDeviceIp = 0, kReceiverMac = 4, kReceiverIp = 10, kHeaderChecksum = 14,
                                 kSrcPort = 16, kDstPort = 18, kTransferMode = 20, kOptionByte = 21,
                                 kLevelOffsets = 22;

    Ipv4Address deviceIp{};
    MacAddress receiverMac{};
    Ipv4Address receiverIp{};
    std::array<std::uint8_t, 2> headerChecksum{};  // as the console computed it, kept as bytes
    std::uint16_t srcPort = 0;                     // big-endian in the block
    std::uint16_t dstPort = 0;                     // big-endian in the block
    std::uint8_t transferMode = 1;                 // 1 USB, 2 Ethernet, 3 both (any byte is kept)
    std::uint8_t optionByte = 0x0F;                // KSS: E1 line lengths; KM4: 0xFF
    std::array<std::uint8_t, 4> levelOffsets = {0x90, 0x90, 0x90, 0x90};  // KM4: level offsets

    // The first 26 bytes of `bytes`; nullopt when there are fewer.
    static std::optional<DeviceBlock> Parse(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kSize> Bytes() const;

    bool operator==(const DeviceBlock&) const = default;
};

}  // namespace shared
