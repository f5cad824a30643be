#include "sim/UnitFrames.h"

#include "shared/RawUdpFrame.h"

namespace sim {
namespace {

constexpr shared::MacAddress kUnitMac{2, 0, 0, 0, 0, 10}, kHostMac{2, 0, 0, 0, 0, 20};

}  // namespace

std::vector<std::uint8_t> UnitDataFrame(const shared::Ipv4Address& unitIp, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> body(2, 0);
    body.insert(body.end(), data.begin(), data.end());
    return shared::BuildRawUdpFrame({kUnitMac, unitIp, 5000}, {kHostMac, kCaptureHostIp, 5000}, body);
}

std::vector<std::uint8_t> ForwardedFrame(const shared::Ipv4Address& unitIp, std::uint16_t sport,
                                         std::uint16_t dport, std::span<const std::uint8_t> payload,
                                         const shared::Ipv4Address& ipA, const shared::Ipv4Address& ipB,
                                         bool trailer) {
    std::vector<std::uint8_t> body(payload.begin(), payload.end());
    if (trailer) {
        body.insert(body.end(), ipA.begin(), ipA.end());
        body.insert(body.end(), ipB.begin(), ipB.end());
    }
    auto f = shared::BuildRawUdpFrame({kUnitMac, unitIp, sport}, {kHostMac, kCaptureHostIp, dport}, body);
    const std::size_t udp = payload.size() + 8;
    f[38] = static_cast<std::uint8_t>(udp >> 8);
    f[39] = static_cast<std::uint8_t>(udp);
    return f;
}

std::vector<std::uint8_t> AlawRtp(std::uint8_t fill, std::uint16_t sequence, std::uint32_t timestamp) {
    std::vector<std::uint8_t> p = {0x80, 8, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                   static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                   static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp)};
    p.resize(12, 0);
    p.resize(12 + 160, fill);
    return p;
}

}  // namespace sim
