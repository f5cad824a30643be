// The Ethernet unit simulator: on one adapter it plays frames that units
// send (unit audio, forwarded VoIP and signalling, from a capture file or
// made by code), acts as K1O units (ARP announcements, the answers to their
// query and settings frames), answers ARP requests for its units' addresses,
// records what it received and keeps a pcap of what it sent. Units of other
// kinds plug in as FramePeers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/PacketSource.h"
#include "shared/EthUnit.h"

namespace sim {

struct SimK1oUnit {
    int number = 0;
    shared::Ipv4Address ip{};
    std::array<std::uint8_t, 52> file{};  // what its answer carries
    int queries = 0, writes = 0;          // received so far
};

// A simulated unit with a life of its own on the adapter: it sees every
// frame received and sends its own when they are due.
class FramePeer {
  public:
    using Frames = std::vector<std::vector<std::uint8_t>>;
    virtual ~FramePeer() = default;
    // The answers to one frame seen on the adapter go to `out`.
    virtual void Seen(std::span<const std::uint8_t> frame, Frames& out) = 0;
    // The frames due by `now` go to `out`; returns when the next is due.
    virtual std::chrono::steady_clock::time_point Due(std::chrono::steady_clock::time_point now, Frames& out) = 0;
};

// The ARP reply of a unit at `ip` with `mac` when `frame` is an ARP
// request for `ip`.
std::optional<std::vector<std::uint8_t>> ArpAnswer(std::span<const std::uint8_t> frame, const shared::MacAddress& mac,
                                                   const shared::Ipv4Address& ip);

class FrameSim {
  public:
    // nullptr (with `error`) when the adapter cannot be opened.
    static std::unique_ptr<FrameSim> Open(const std::string& adapter, std::string* error = nullptr);

    void AddK1oUnit(int number, const shared::Ipv4Address& ip);
    // Before Run; the peer is run by Run's thread.
    void AddPeer(std::shared_ptr<FramePeer> peer) { peers_.push_back(std::move(peer)); }
    // Frames sent in order, `gap` apart, by Run.
    void Play(std::vector<std::vector<std::uint8_t>> frames, std::chrono::microseconds gap);
    // Where sent and received frames are kept (pcap); empty: not kept.
    void KeepSent(const std::string& path);
    void KeepReceived(const std::string& path);

    // Until `stop`: the frames to play, an ARP announcement of every K1O
    // unit each `arpPeriod`, and the answers.
    void Run(std::stop_token stop, std::chrono::milliseconds arpPeriod = std::chrono::milliseconds(1000));

    std::vector<SimK1oUnit> K1oUnits();
    bool PlayDone() const { return played_ == frames_.size(); }

  private:
    explicit FrameSim(std::unique_ptr<platform::PacketSource> link) : link_(std::move(link)) {}
    void Send(const std::vector<std::uint8_t>& frame);
    void Received(std::span<const std::uint8_t> frame);

    std::unique_ptr<platform::PacketSource> link_;
    std::unique_ptr<platform::PcapWriter> sent_, received_;
    std::mutex m_;
    std::vector<SimK1oUnit> k1o_;
    std::vector<std::shared_ptr<FramePeer>> peers_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::chrono::microseconds gap_{0};
    std::atomic<std::size_t> played_{0};
};

}  // namespace sim
