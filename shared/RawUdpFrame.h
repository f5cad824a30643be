// Raw UDP frames: the Internet checksum of IPv4 headers, the Ethernet +
// IPv4 + UDP frame the service builds itself to talk to K1O units, and the
// K1O units' identifiers and payloads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/EthUnit.h"

namespace shared {

// The ones' complement of the ones' complement sum of the bytes taken as
// 16-bit words in memory order (a last odd byte is a word with a zero second
// byte); stored back in memory order it gives the checksum bytes as they go
// into a header.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);
// The two checksum bytes of a 20-byte IPv4 header whose checksum field is
// zero, in header order (offset 10, then 11).
std::array<std::uint8_t, 2> StoreIpChecksum(std::span<const std::uint8_t, 20> header);

inline constexpr std::uint16_t kK1oServicePort = 5520;  // the service's source port
inline constexpr std::uint16_t kK1oUnitPort = 5521;     // the unit's port
inline constexpr std::size_t kRawUdpHeader = 42;
inline constexpr std::size_t kRawUdpMaxPayload = 214;

struct RawUdpAddress {
    MacAddress mac{};
    Ipv4Address ip{};
    std::uint16_t port = 0;
};

// Ethernet II + IPv4 (identification 0x001D, TTL 254, no options, header
// checksum) + UDP (no checksum) around `payload`; the lengths are the
// payload's 16-bit ones.
std::vector<std::uint8_t> BuildRawUdpFrame(const RawUdpAddress& from, const RawUdpAddress& to,
                                           std::span<const std::uint8_t> payload);
// The frame the service sends a K1O unit: from MAC 0, address 0.0.0.0, port
// 5520 to the unit's MAC and address, port 5521. nullopt for a payload of
// more than 214 bytes.
std::optional<std::vector<std::uint8_t>> K1oFrame(const MacAddress& unitMac, const Ipv4Address& unitIp,
                                                  std::span<const std::uint8_t> payload);

// An Ethernet ARP frame (request, or reply when `reply`) of 42 bytes,
// padded with zeros to `padTo`.
std::vector<std::uint8_t> BuildArpFrame(const MacAddress& senderMac, const Ipv4Address& senderIp,
                                        const Ipv4Address& targetIp, bool reply, std::size_t padTo = 60);

// The number of a K1O MAC ("K1OM", hi, lo): hi x 256 + lo.
inline int K1oNumber(std::uint8_t hi, std::uint8_t lo) { return hi * 256 + lo; }
// "VARNET_K1OM" and the number in four digits; nullopt above 9999 (no
// 15-character serial holds it).
std::optional<std::string> K1oUnitId(int number);
bool IsK1oMac(std::span<const std::uint8_t> sixBytes);

// The unit's UDP payloads: the query (8 zeros, "QUE") and the settings
// write (8 zeros, "PRO", 8 zeros, the 52 settings bytes).
std::vector<std::uint8_t> K1oQueryPayload();
std::vector<std::uint8_t> K1oSettingsPayload(std::span<const std::uint8_t, 52> settings);
// The settings file after a write: settings bytes 6..51 and 6 zeros.
std::vector<std::uint8_t> K1oFileOfSettings(std::span<const std::uint8_t, 52> settings);

// The answer of a K1O unit, as UDP payload: "ANS", 8 bytes, "K1OM", hi, lo,
// the 52 bytes of its settings file.
inline constexpr std::size_t kK1oAnswerSize = 69;
std::vector<std::uint8_t> K1oAnswerPayload(int number, std::span<const std::uint8_t, 52> file);

}  // namespace shared
