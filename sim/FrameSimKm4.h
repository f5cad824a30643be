// A KM4 unit on Ethernet, for the frame simulator: every 5 ms (by the
// steady clock) one 204-byte frame with a block of its four lines, played
// from KM line scripts as the USB unit plays them; ARP answers for its
// address (which belongs to no interface: the unit has no IP stack of its
// own, so datagrams for it really leave through the adapter); and the
// announcement datagrams sent to its UDP port, decoded and kept per line as
// the USB unit keeps its announcement packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/EthUnit.h"
#include "sim/FrameSim.h"
#include "sim/Km4Stream.h"

namespace sim {

inline constexpr std::uint16_t kKm4AnnouncementPort = 5522;

// One announcement datagram as it arrived.
struct SimKm4Datagram {
    std::uint8_t counter = 0, mask = 0;
    std::uint16_t sourcePort = 0;
};

struct SimKm4Counters {
    std::uint64_t framesSent = 0;
    std::uint64_t arpRequests = 0, arpAnswers = 0;
    std::uint64_t datagrams = 0;  // announcements kept
    std::uint64_t refused = 0;    // datagrams to its port that are no announcement
};

class SimKm4EthUnit final : public FramePeer {
  public:
    // Frames go to `destination` (the recording server; all hosts when not
    // given), from the unit's port 5520 to 5521.
    SimKm4EthUnit(std::string serial, const shared::Ipv4Address& ip,
                  const shared::Ipv4Address& destination = {255, 255, 255, 255});

    // "line <1-4> <part>..." as for the USB unit, before or while running.
    bool Command(const std::vector<std::string>& words, std::string* error = nullptr);
    // While held, ARP requests are counted and not answered; at the release
    // the last request held is answered at once.
    void HoldArp(bool hold);

    const std::string& Serial() const { return serial_; }
    const shared::MacAddress& Mac() const { return mac_; }
    const shared::Ipv4Address& Ip() const { return ip_; }
    SimKm4Counters Counters();
    std::vector<SimKm4Datagram> Datagrams();
    // The announcement bytes kept for line 1..4.
    std::vector<std::uint8_t> Played(int line);
    bool ScriptsDone();

    void Seen(std::span<const std::uint8_t> frame, Frames& out) override;
    std::chrono::steady_clock::time_point Due(std::chrono::steady_clock::time_point now, Frames& out) override;

  private:
    void Datagram(std::span<const std::uint8_t> frame);

    const std::string serial_;
    const shared::Ipv4Address ip_, destination_;
    shared::MacAddress mac_{};
    std::mutex m_;
    Km4UnitStream unit_;
    SimKm4Counters counters_;
    std::vector<SimKm4Datagram> datagrams_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    bool holdArp_ = false;
    std::optional<std::vector<std::uint8_t>> heldRequest_;
    bool answerHeld_ = false;
};

}  // namespace sim
