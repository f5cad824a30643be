// The byte stream of a simulated E1 unit (KS and KSS send the same one): per
// E1 frame, 8000 a second, 64 bytes: two empty bytes (zero), the 30
// channels' pairs (left, right) and the end mark FF FF. A sample is never
// 0xFF (the unit sends 0xFE in its place). Without signal the unit sends
// zeros only.
//
// Each channel plays a script of parts: idle (the line's idle pattern) or
// tone bytes; a channel without a script is idle. A slip drops bytes of the
// stream (the frames then stand at another rotation in a reader's blocks);
// a glitch sends 0xFF in place of a frame's first empty byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/UnitStream.h"

namespace sim {

struct E1Part {
    std::size_t frames = 0;
    // Bytes of each side, used in turn; both empty: the idle pattern.
    std::vector<std::uint8_t> left, right;
};

class E1Stream {
  public:
    static constexpr int kChannels = 30;
    static constexpr std::size_t kFrameBytes = 64;
    static constexpr std::size_t kBytesPerSecond = 8000 * kFrameBytes;

    void SetPattern(std::uint8_t first, std::uint8_t second);
    std::uint8_t PatternFirst() const { return idle_[0]; }
    std::uint8_t PatternSecond() const { return idle_[1]; }
    // Plays `parts` on channel 1..30 from its next frame on, replacing what
    // was left of its script.
    void Script(int channel, std::vector<E1Part> parts);
    void Signal(bool on) { signal_ = on; }
    // Drops the next `bytes` bytes of the stream.
    void Slip(std::size_t bytes) { skip_ += bytes; }
    // The next `frames` frames carry 0xFF in their first empty byte.
    void Glitch(std::size_t frames) { glitches_ += frames; }
    // Writes the next out.size() bytes of the stream.
    void Fill(std::span<std::uint8_t> out);

    // Keeps the pairs sent on every channel (left, right interleaved).
    void KeepSent(bool keep) { keepSent_ = keep; }
    const std::vector<std::uint8_t>& Sent(int channel) const;
    bool Done() const;
    std::uint64_t Frames() const { return frames_; }

  private:
    struct Channel {
        std::vector<E1Part> parts;
        std::size_t part = 0;
        std::size_t frame = 0;  // frames of that part already sent
        std::vector<std::uint8_t> sent;
    };
    void NextFrame();

    std::array<Channel, kChannels> channels_;
    std::array<std::uint8_t, 2> idle_{0xD5, 0xD5};
    std::array<std::uint8_t, kFrameBytes> frame_{};
    std::size_t framePos_ = kFrameBytes;
    std::size_t skip_ = 0;
    std::size_t glitches_ = 0;
    bool signal_ = true;
    bool keepSent_ = false;
    std::uint64_t frames_ = 0;
};

// One second of a tone of `hz` as A-law bytes that never hold `avoid` nor
// 0xFF: a channel whose left side plays it never sends a pair equal to an
// idle pattern whose first byte is `avoid`.
std::vector<std::uint8_t> E1Tone(int hz, std::uint8_t avoid);

// The simulator's KS and KSS unit. Its script commands:
//   pattern <first> <second>        the idle pattern (bytes 0..255; D5 D5 at first)
//   call <channel 1..30> <ms> [<left hz> [<right hz>]]
//                                   a tone (1000 Hz left, 800 Hz right unless given), then idle
//   signal off|on                   zeros only / frames again
//   slip [<bytes>]                  drops bytes of the stream (1)
//   glitch [<frames>]               frames with a stray 0xFF (1)
class E1UnitStream : public UnitStream {
  public:
    void Produce(std::size_t n, std::vector<std::uint8_t>& out) override;
    bool Command(const std::vector<std::string>& words, std::string* error) override;
    E1Stream& Stream() { return stream_; }

  private:
    E1Stream stream_;
};

std::unique_ptr<UnitStream> MakeE1Stream(const UnitSpec& unitSpec);

}  // namespace sim
