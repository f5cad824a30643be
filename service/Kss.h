// The recording side of a KSS unit, on USB or over Ethernet alike: the
// unit's bytes arrive as a plain stream in which FF FF marks the end of each
// 62-byte frame (two empty bytes, then the 30 channel pairs), cut into
// inputs of any size (USB reads, Ethernet payloads). Frames of any other
// length between two marks are dropped. The channels, the measurement and
// the register record are those of every E1 unit.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>

#include "service/E1Channels.h"
#include "service/E1Register.h"
#include "service/KtFiles.h"

namespace service {

class TForm1;

// The frame search alone: gathers the frames of a stream given in pieces.
class KssFramer {
  public:
    static constexpr std::uint32_t kFrameSize = 62;

    // Feeds `bytes`; `frame` is called with each complete 62-byte frame.
    // Returns how many of the bytes were zero.
    template <class OnFrame>
    std::size_t Feed(std::span<const std::uint8_t> bytes, OnFrame&& frame);
    std::uint32_t Gathered() const { return frameLen_; }

  private:
    void Store(std::uint8_t b) {
        if (frameLen_ < kFrameSize) buf_[frameLen_] = b;
        if (frameLen_ <= kFrameSize) ++frameLen_;
    }
    std::uint32_t ffRun_ = 0;
    std::uint32_t frameLen_ = 0;
    std::array<std::uint8_t, kFrameSize> buf_{};
};

template <class OnFrame>
std::size_t KssFramer::Feed(std::span<const std::uint8_t> bytes, OnFrame&& frame) {
    std::size_t zeros = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        if (*p == 0xFF) {
            if (++ffRun_ == 2) {
                ffRun_ = 0;
                if (frameLen_ == kFrameSize) frame(buf_.data());
                frameLen_ = 0;
            }
            ++p;
            continue;
        }
        // A lone 0xFF before this byte was data.
        if (ffRun_ == 1 && frameLen_ < kFrameSize) Store(0xFF);
        ffRun_ = 0;
        // The bytes up to the next 0xFF, taken at once.
        const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
        const std::uint8_t* runEnd = ff ? static_cast<const std::uint8_t*>(ff) : end;
        const auto run = static_cast<std::size_t>(runEnd - p);
        zeros += static_cast<std::size_t>(std::count(p, runEnd, std::uint8_t{0}));
        if (frameLen_ < kFrameSize) {
            const std::size_t room = std::min<std::size_t>(run, kFrameSize - frameLen_);
            std::memcpy(buf_.data() + frameLen_, p, room);
        }
        // Counted on only as far as telling the frame too long: a line
        // without marks never runs the count up.
        frameLen_ = static_cast<std::uint32_t>(std::min<std::size_t>(frameLen_ + run, kFrameSize + 1));
        p = runEnd;
    }
    return zeros;
}

class KSS {
  public:
    static constexpr std::uint32_t kRefreshCalls = 5000;
    static constexpr std::uint32_t kMeasureFrames = 8000;

    // The unit's recordings go to the hub's TempData, claimed by `owner`
    // (the USB reader that feeds the object; none: the object itself).
    KSS(TForm1& hub, std::string serial, const void* owner = nullptr);
    KSS(const KSS&) = delete;
    KSS& operator=(const KSS&) = delete;

    // One input of the unit: any number of bytes; frames may span inputs.
    void ProcessFrames(std::span<const std::uint8_t> bytes);
    void FlushAll() { channels_.FlushAll(); }

    const std::string& Serial() const { return serial_; }
    E1Channels& Channels() { return channels_; }

  private:
    void Frame(const std::uint8_t* frame);
    void WriteLog(std::string_view text);

    TForm1& hub_;
    std::string serial_;
    KtFiles files_;
    E1Register reg_;
    E1Channels channels_;
    KssFramer framer_;
    std::uint32_t callCount_ = 0;
    bool firstPass_ = true;
    bool lastSignal_ = false;
};

}  // namespace service
