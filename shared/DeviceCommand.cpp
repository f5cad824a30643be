#include "shared/DeviceCommand.h"

#include <algorithm>

namespace shared {

DeviceCommand DeviceCommand::Build(const MacAddress& mac, const DeviceBlock& block) {
    DeviceCommand c;
    std::copy(kStart.begin(), kStart.end(), c.bytes.begin());
    std::copy(mac.begin(), mac.end(), c.bytes.begin() + kMac);
    const auto b = block.Bytes();
    std::copy(b.begin(), b.end(), c.bytes.begin() + kBlock);
    return c;
}

std::optional<DeviceCommand> DeviceCommand::Parse(std::span<const std::uint8_t> raw) {
    if (raw.size() < kSize) return std::nullopt;
    DeviceCommand c;
    std::copy_n(raw.begin(), kSize, c.bytes.begin());
    return c;
}

MacAddress DeviceCommand::Mac() const {
    MacAddress m;
    std::copy_n(bytes.begin() + kMac, m.size(), m.begin());
    return m;
}

DeviceBlock DeviceCommand::Block() const { return *DeviceBlock::Parse(BlockBytes()); }

}  // namespace shared
