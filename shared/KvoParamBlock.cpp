#include "shared/KvoParamBlock.h"

#include <algorithm>

#include "shared/Bytes.h"

namespace shared {

std::optional<KvoParamBlock> KvoParamBlock::Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSize) return std::nullopt;
    KvoParamBlock b;
    ByteReader r(bytes.first(kSize));
    r.Into(b.deviceMac);
    r.Into(b.deviceIp);
    r.Into(b.receiverMac);
    r.Into(b.receiverIp);
    b.transferMode = r.U8();
    b.headerChecksum = r.U16BE();
    b.srcPort = r.U16BE();
    b.dstPort = r.U16BE();
    b.maxLength = r.U16BE();
    for (auto& p : b.ports) p = r.U16BE();
    for (auto& c : b.lengthChecksums) c = r.U16BE();
    return b;
}

std::array<std::uint8_t, KvoParamBlock::kSize> KvoParamBlock::Bytes() const {
    std::array<std::uint8_t, kSize> out{};
    std::size_t at = 0;
    auto put = [&](const auto& array) {
        std::copy(array.begin(), array.end(), out.begin() + at);
        at += array.size();
    };
    auto u16 = [&](std::uint16_t v) {
        out[at++] = static_cast<std::uint8_t>(v >> 8);
        out[at++] = static_cast<std::uint8_t>(v);
    };
    put(deviceMac);
    put(deviceIp);
    put(receiverMac);
    put(receiverIp);
    out[at++] = transferMode;
    u16(headerChecksum);
    u16(srcPort);
    u16(dstPort);
    u16(maxLength);
    for (auto p : ports) u16(p);
    for (auto c : lengthChecksums) u16(c);
    return out;
}

std::vector<std::uint8_t> KvoCommandContent(const KvoParamBlock& block) {
    std::vector<std::uint8_t> out = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto b = block.Bytes();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<std::uint8_t> K1oCommandContent(const KvoParamBlock& block) {
    const auto b = block.Bytes();
    std::vector<std::uint8_t> out(b.begin(), b.begin() + KvoParamBlock::kHeadSize);
    out.resize(kK1oCommandSize, 0);
    return out;
}

}  // namespace shared
