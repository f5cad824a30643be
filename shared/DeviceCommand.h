// The 49-byte settings command of a KTS, KSS or KM4 unit as the console
// builds it: the start 06 05 04 03 02 01 "PRO", the unit's MAC address, the
// DeviceBlock to set and eight zero bytes. The recording service sends it to
// the unit as it stands (a KM4 unit gets its level bytes first) and keeps
// its block as the unit's settings file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/DeviceBlock.h"
#include "shared/EthUnit.h"

namespace shared {

struct DeviceCommand {
    static constexpr std::size_t kSize = 49;
    static constexpr std::size_t kMac = 9;     // bytes 9..14
    static constexpr std::size_t kBlock = 15;  // bytes 15..40
    static constexpr std::size_t kTransferMode = kBlock + DeviceBlock::kTransferMode;  // 35
    static constexpr std::size_t kOptionByte = kBlock + DeviceBlock::kOptionByte;      // 36
    static constexpr std::size_t kLevelOffsets = kBlock + DeviceBlock::kLevelOffsets;  // 37..40
    static constexpr std::array<std::uint8_t, 9> kStart = {6, 5, 4, 3, 2, 1, 'P', 'R', 'O'};

    std::array<std::uint8_t, kSize> bytes{};

    static DeviceCommand Build(const MacAddress& mac, const DeviceBlock& block);
    // The first 49 bytes of `raw`; nullopt when there are fewer. The start
    // bytes are not checked: the unit judges its command.
    static std::optional<DeviceCommand> Parse(std::span<const std::uint8_t> raw);

    MacAddress Mac() const;
    // The block to set (bytes 15..40).
    DeviceBlock Block() const;
    std::span<const std::uint8_t> BlockBytes() const { return std::span(bytes).subspan(kBlock, DeviceBlock::kSize); }
};

}  // namespace shared
