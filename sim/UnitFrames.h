// Frames that Ethernet units send, made by code: a block of unit audio and
// a VoIP packet the unit forwards (the packet, then the call's two
// addresses). Tests, the frame simulator's inputs and the capture
// benchmarks build their capture files from these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shared/EthUnit.h"

namespace sim {

// Where the simulated units send to (a documentation address).
inline constexpr shared::Ipv4Address kCaptureHostIp{192, 0, 2, 20};

// A frame from `unitIp` whose bytes from offset 44 on are `data` (what the
// capture hands to the unit's family object).
std::vector<std::uint8_t> UnitDataFrame(const shared::Ipv4Address& unitIp, std::span<const std::uint8_t> data);

// A packet forwarded by the unit at `unitIp`: `payload`, then (when
// `trailer`) the call's addresses `ipA` and `ipB`; the UDP length is the
// payload's own, as the unit gives it.
std::vector<std::uint8_t> ForwardedFrame(const shared::Ipv4Address& unitIp, std::uint16_t sport,
                                         std::uint16_t dport, std::span<const std::uint8_t> payload,
                                         const shared::Ipv4Address& ipA, const shared::Ipv4Address& ipB,
                                         bool trailer = true);

// An RTP packet of 20 ms of A-law: 160 bytes of `fill`.
std::vector<std::uint8_t> AlawRtp(std::uint8_t fill, std::uint16_t sequence = 0, std::uint32_t timestamp = 0);

}  // namespace sim
