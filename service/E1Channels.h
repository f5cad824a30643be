// The 30 channels of one E1 unit (KS and KSS alike), whatever framing brings
// their bytes: per channel an idle counter against the line's idle pattern,
// a staging ring, one call file per call, a flush of every recording once
// per 8000 frames; and the measurement of the idle pattern, which counts the
// pairs of the enabled channels and takes the most frequent one.
//
// A frame is given as its 60 channel bytes: channel c (0..29) has its left
// sample at 2c and its right sample at 2c+1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/KtDecoder.h"

namespace service {

// The byte pairs seen during a measurement, counted in a table of every
// possible pair; the most frequent pair wins, the one seen first among
// equal counts.
class PairTable {
  public:
    struct Pair {
        std::uint8_t first, second;
        bool operator==(const Pair&) const = default;
    };
    PairTable();
    void Add(std::uint8_t first, std::uint8_t second);
    // The pair with the highest count; nullopt when nothing was counted.
    std::optional<Pair> Best() const;
    std::size_t Distinct() const { return order_.size(); }
    void Clear();

  private:
    std::unique_ptr<std::uint32_t[]> counts_;  // 65536 entries, by first << 8 | second
    std::vector<std::uint16_t> order_;         // the pairs in the order first seen
};

class E1Channels {
  public:
    static constexpr int kChannels = 30;
    static constexpr std::size_t kFrameBytes = 2 * kChannels;
    static constexpr std::uint32_t kRingSize = 64000;     // 4 s of one channel
    static constexpr std::uint32_t kFlushFrames = 8000;  // every recording is written once a second
    static constexpr std::uint16_t kIdleTop = 0xFFFF;
    static constexpr std::uint16_t kIdleStep = 40;
    static constexpr std::uint16_t kBusyStep = 200;
    static constexpr std::uint16_t kBusySnap = 2000;  // a counter this low goes straight to 0

    using LogFn = std::function<void(std::string_view)>;
    using Enables = std::array<bool, kChannels>;

    // `files` gets channel indexes 0..29; `log` the messages about them.
    E1Channels(KtCallFiles& files, LogFn log);
    E1Channels(const E1Channels&) = delete;
    E1Channels& operator=(const E1Channels&) = delete;

    void SetIdlePattern(std::uint8_t first, std::uint8_t second);
    std::uint8_t IdleFirst() const { return idleFirst_; }
    std::uint8_t IdleSecond() const { return idleSecond_; }
    // A channel that becomes disabled during its call ends the call (its
    // file is written and finished); an enabled channel's state is kept.
    void SetChannelEnables(const Enables& enabled);
    const Enables& ChannelEnables() const { return enabled_; }

    // The channel step of one frame for every enabled channel, then the
    // frame count, which flushes every recording each kFlushFrames frames.
    void Record(const std::uint8_t* frame);
    // Writes what every recording holds since its last flush; the files
    // stay open recordings (before a hand-over, at stop).
    void FlushAll();

    // ---- The measurement of the idle pattern
    // Starts counting afresh.
    void StartMeasurement();
    void StopMeasurement() { measuring_ = false; }
    bool Measuring() const { return measuring_; }
    std::uint32_t MeasuredFrames() const { return measureFrames_; }
    struct Measured {
        std::optional<PairTable::Pair> pattern;  // none: no channel was counted
    };
    // Counts the pairs of the enabled channels of one frame. The `length`th
    // frame ends the measurement and gives its outcome.
    std::optional<Measured> Measure(const std::uint8_t* frame, std::uint32_t length);

    // Read-only view of one channel, for the framings and tests.
    struct ChannelView {
        bool recording;
        std::uint16_t idleCount;
        std::uint64_t recordedBytes;
        const std::string& channelFile;
    };
    ChannelView Channel(int c) const;

  private:
    struct ChannelState {
        std::uint16_t idleCount = kIdleTop;
        bool recording = false;
        bool fileMade = false;  // the call's file was made and may be written
        std::string channelFile;
        std::unique_ptr<std::uint8_t[]> ring;
        std::uint32_t ringPos = 0;
        std::uint32_t ringNew = 0;
        std::uint64_t recordedBytes = 0;
    };

    void StartCall(int c);
    void EndCall(int c);
    void FlushRecordings();
    KtCallFiles::Result WriteNew(int c);

    KtCallFiles& files_;
    LogFn log_;
    std::array<ChannelState, kChannels> channels_;
    Enables enabled_{};
    std::uint8_t idleFirst_ = 0, idleSecond_ = 0;
    std::uint32_t frames_ = 0;  // frames since the last flush
    bool measuring_ = false;
    std::uint32_t measureFrames_ = 0;
    PairTable pairs_;
};

}  // namespace service
