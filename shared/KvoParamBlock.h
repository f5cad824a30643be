// The 245-byte parameter block of a VoIP capture unit (KVO on USB, K1O on
// Ethernet) as the console builds it, and the two command-file contents made
// of it: 253 bytes for a KVO unit (00 01 .. 07, then the block) and 52 bytes
// for a K1O unit (the block's first 45 bytes, then seven zero bytes).
// 16-bit values are big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shared/EthUnit.h"

namespace shared {

struct KvoParamBlock {
    static constexpr std::size_t kSize = 245;
    static constexpr std::size_t kHeadSize = 45;        // what a USB unit is sent: bytes 0..44
    static constexpr std::size_t kComparedSize = 41;    // what its answer must repeat: bytes 0..40
    static constexpr std::size_t kLengthChecksums = 100;  // for the total lengths 150..249
    static constexpr std::size_t kDeviceMac = 0, kDeviceIp = 6, kReceiverMac = 10, kReceiverIp = 16,
                                 kTransferMode = 20, kHeaderChecksum = 21, kSrcPort = 23, kDstPort = 25,
                                 kMaxLength = 27, kPorts = 29, kLengthChecksumsAt = 45;

    MacAddress deviceMac{};
    Ipv4Address deviceIp{};  // network order
    MacAddress receiverMac{};
    Ipv4Address receiverIp{};
    std::uint8_t transferMode = 1;
    std::uint16_t headerChecksum = 0;
    std::uint16_t srcPort = 0, dstPort = 0, maxLength = 0;
    std::array<std::uint16_t, 8> ports{};
    std::array<std::uint16_t, kLengthChecksums> lengthChecksums{};

    static std::optional<KvoParamBlock> Parse(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kSize> Bytes() const;

    bool operator==(const KvoParamBlock&) const = default;
};

// The command-file content of a settings write to a KVO unit (253 bytes).
std::vector<std::uint8_t> KvoCommandContent(const KvoParamBlock& block);
inline constexpr std::size_t kKvoCommandSize = 8 + KvoParamBlock::kSize;
// The command-file content of a settings write to a K1O unit (52 bytes).
std::vector<std::uint8_t> K1oCommandContent(const KvoParamBlock& block);
inline constexpr std::size_t kK1oCommandSize = 52;

}  // namespace shared
