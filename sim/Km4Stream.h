// The stream of a simulated KM4 unit: every 5 ms the marker 0A FF 0A FF 0A
// and a block of 160 bytes, 40 groups of one sample per line (byte j of a
// group: line j+1). A line in a call sends its script's samples held at
// 9..253 (activity); an idle line sends 0 (silence). The line scripts are
// those of the KM unit (see KmUnitStream): ring, quiet, callerid, dial,
// talk, noise, hangup.
//
// Announcement packets the service writes (06 05 04 03 02 01 "V", counter,
// line mask, 160 interleaved bytes) are decoded and kept: per line the 40
// bytes of each packet that carries something for it, and the counters in
// order (see Kept). A unit on Ethernet gets the same packet, without its
// lead bytes, in UDP datagrams.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/KmStream.h"
#include "sim/UnitStream.h"

namespace sim {

class Km4Stream {
  public:
    static constexpr std::size_t kBlock = 160;
    static constexpr std::uint8_t kMarker[5] = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};
    static constexpr std::uint8_t kLowest = 9, kHighest = 253, kIdle = 0;

    void Script(int line, std::vector<KmPart> parts);
    // The next 160-byte block (5 ms of the four lines).
    std::array<std::uint8_t, kBlock> NextBlock();
    // The marker and block stream, in any pieces.
    void Fill(std::span<std::uint8_t> out);
    bool Done() const;

    // An announcement packet written to the unit; false for other bytes.
    bool Announcement(std::span<const std::uint8_t> bytes);
    // The same packet without its seven lead bytes, as a datagram carries
    // it (counter, mask, 160 bytes); false for other sizes.
    bool AnnouncementBody(std::span<const std::uint8_t> body);
    const std::vector<std::uint8_t>& Played(int line) const;
    const std::vector<std::uint8_t>& Counters() const { return counters_; }

  private:
    struct Line {
        std::vector<KmPart> parts;
        std::size_t part = 0, pos = 0;
    };
    std::uint8_t NextSample(Line& l);

    std::array<Line, 4> lines_;
    std::vector<std::uint8_t> pending_;
    std::size_t pendingPos_ = 0;
    std::array<std::vector<std::uint8_t>, 4> played_;
    std::vector<std::uint8_t> counters_;
};

// The simulator's KM4 unit: script command "line <1-4> <part>..." as for KM.
class Km4UnitStream : public UnitStream {
  public:
    void Produce(std::size_t n, std::vector<std::uint8_t>& out) override;
    void Receive(std::span<const std::uint8_t> bytes) override { stream_.Announcement(bytes); }
    bool Command(const std::vector<std::string>& words, std::string* error) override;
    double BytesPerSecond() const override { return 200.0 * 165; }
    std::vector<std::uint8_t> Kept(int channel) const override;
    Km4Stream& Stream() { return stream_; }

  private:
    Km4Stream stream_;
};

std::unique_ptr<UnitStream> MakeKm4Stream(const UnitSpec& unitSpec);

// An Ethernet frame of a KM4 unit carrying `block`: 204 bytes, Ethernet II
// and IPv4 (20-byte header) with UDP, the block at offset 44.
std::vector<std::uint8_t> Km4EthernetFrame(const std::array<std::uint8_t, 4>& source,
                                           const std::array<std::uint8_t, 4>& destination,
                                           std::span<const std::uint8_t> block);

}  // namespace sim
