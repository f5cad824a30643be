// The byte stream of a simulated KVO unit: the packets it forwards, each
// followed by the separator 0A FF 0A FF 0A. The stream begins inside a
// packet, as a reader sees a unit that was sending before it was opened.
//
// A packet: 2 lead bytes, port A, port B, the UDP length (big-endian), the
// UDP checksum, the UDP payload, then IPv4 A and IPv4 B. An idle unit sends
// nothing; while calls or packets are due it sends at their pace.
//
// Script words (say <serial> ...):
//   call <alaw|ulaw|g729> <seconds> [from <user>] [to <user>] [ports <a> <b>]
//       a call from A to B: a SIP INVITE from A (with the users and port
//       a in its SDP) when a user is given, then every 20 ms one RTP packet
//       A to B (its bytes 0x55) and one B to A (0xD5) for <seconds> seconds.
//   raw <hex>   one packet of these bytes (with its separator)
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/UnitStream.h"

namespace sim {

struct KvoCall {
    std::uint8_t payloadType = 8;
    std::size_t ticks = 0;  // 20 ms packets left in each direction
    std::uint16_t portA = 8000, portB = 8002;
    std::uint32_t ipA = 0, ipB = 0;
    std::string from, to;
};

class KvoStream : public UnitStream {
  public:
    static constexpr std::uint8_t kSeparator[5] = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};
    static constexpr std::uint8_t kLeftByte = 0x55, kRightByte = 0xD5;

    KvoStream();
    void Produce(std::size_t n, std::vector<std::uint8_t>& out) override;
    bool Command(const std::vector<std::string>& words, std::string* error) override;
    double BytesPerSecond() const override;

    // One packet as the unit forwards it (without separator).
    static std::vector<std::uint8_t> Packet(std::uint16_t portA, std::uint16_t portB, std::uint32_t ipA,
                                            std::uint32_t ipB, const std::vector<std::uint8_t>& udpPayload);
    static std::vector<std::uint8_t> RtpPacket(const KvoCall& call, bool reverse, std::uint16_t sequence);
    static std::vector<std::uint8_t> SipInvite(const KvoCall& call);
    void AddCall(KvoCall call);
    void AddPacket(const std::vector<std::uint8_t>& packet);

  private:
    void Tick();

    std::deque<std::uint8_t> queue_;
    std::vector<KvoCall> calls_;
    std::uint16_t sequence_ = 0;
    int callsMade_ = 0;
    int fill_ = 0;  // bytes sent of an idle unit's empty-packet separator
};

std::unique_ptr<UnitStream> MakeKvoStream(const UnitSpec& unitSpec);

}  // namespace sim
