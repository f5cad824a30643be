// The recording side of a KS unit: one 64-byte block per E1 frame, each the
// frame's 62 bytes and their end mark FF FF in any rotation. The block is
// read by its last FF FF pair; the 30 channel pairs follow the pair's two
// empty bytes. Besides the channels the unit keeps its sync mark (a block of
// zeros: no signal) and its link quality (the share of blocks whose two
// 0xFF bytes stand where the previous block had them) in its register
// record, and answers a measurement request with the idle pattern.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "service/E1Channels.h"
#include "service/E1Register.h"

namespace service {

// The start p of the FF FF pair a block is read by: the highest p in 0..61
// with b[p] = b[p+1] = 0xFF, else 62 when b[62] = b[63] = 0xFF, else 63
// (the pair taken to run from b[63] to b[0]).
int KsPairStart(std::span<const std::uint8_t, 64> block);
// The 60 channel bytes of a block whose pair starts at p: channel c (0..29)
// at b[(p + 4 + 2c) mod 64] and b[(p + 5 + 2c) mod 64].
void KsChannelBytes(std::span<const std::uint8_t, 64> block, int p, std::uint8_t* frame);

class KsUnit {
  public:
    static constexpr std::size_t kBlockSize = 64;
    static constexpr std::uint32_t kQualityBlocks = 80000;  // 10 s
    static constexpr std::uint32_t kRefreshBlocks = 40000;  // 5 s
    // A measurement covers this many blocks.
    static constexpr std::uint32_t kMeasureBlocks = 8001;

    KsUnit(E1Register& reg, KtCallFiles& files, E1Channels::LogFn log);

    // One full block of the unit's stream.
    void HandleBlock(std::span<const std::uint8_t, 64> block);
    // The unit gave a read without bytes: no signal, and a measurement.
    void ZeroRead();
    // The unit is lost: no signal.
    void NoSignal();
    // What every recording holds since its last flush is written.
    void FlushAll() { channels_.FlushAll(); }
    // A pass of the reader's loop has ended (blocks and reads without bytes
    // end theirs themselves).
    void PassEnded() { firstPass_ = false; }

    E1Channels& Channels() { return channels_; }

  private:
    void Refresh();
    void SetSignal(bool on);

    E1Register& reg_;
    E1Channels channels_;
    bool firstPass_ = true;
    bool lastSignal_ = false;
    std::uint32_t readCount_ = 0;
    std::uint32_t inStepCount_ = 0;
    int prevFirstFF_ = -1, prevLastFF_ = -1;
    std::uint8_t lastQuality_ = 255;
    std::array<std::uint8_t, E1Channels::kFrameBytes> frame_{};
};

}  // namespace service
