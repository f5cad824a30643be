#include "shared/DeviceBlock.h"

#include <algorithm>

#include "shared/Bytes.h"

namespace shared {

std::optional<DeviceBlock> DeviceBlock::Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSize) return std::nullopt;
    DeviceBlock b;
    ByteReader r(bytes.first(kSize));
    r.Into(b.deviceIp);
    r.Into(b.receiverMac);
    r.Into(b.receiverIp);
    r.Into(b.headerChecksum);
    b.srcPort = r.U16BE();
    b.dstPort = r.U16BE();
    b.transferMode = r.U8();
    b.optionByte = r.U8();
    r.Into(b.levelOffsets);
    return b;
}

std::array<std::uint8_t, DeviceBlock::kSize> DeviceBlock::Bytes() const {
    std::array<std::uint8_t, kSize> out{};
    auto put = [&out](std::size_t at, const auto& array) { std::copy(array.begin(), array.end(), out.begin() + at); };
    put(kDeviceIp, deviceIp);
    put(kReceiverMac, receiverMac);
    put(kReceiverIp, receiverIp);
    put(kHeaderChecksum, headerChecksum);
    out[kSrcPort] = static_cast<std::uint8_t>(srcPort >> 8);
    out[kSrcPort + 1] = static_cast<std::uint8_t>(srcPort);
    out[kDstPort] = static_cast<std::uint8_t>(dstPort >> 8);
    out[kDstPort + 1] = static_cast<std::uint8_t>(dstPort);
    out[kTransferMode] = transferMode;
    out[kOptionByte] = optionByte;
    put(kLevelOffsets, levelOffsets);
    return out;
}

}  // namespace shared
