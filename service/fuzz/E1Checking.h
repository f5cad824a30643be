// What the E1 fuzz targets share: the channel engine fed by a framing, with
// call files that check the engine writes only to calls it began, in whole
// pairs never more than a ring holds, and that after a flush every call's
// file holds exactly the audio the engine counts for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "service/E1Channels.h"

namespace e1fuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class CheckingFiles : public service::KtCallFiles {
  public:
    static constexpr int kChannels = service::E1Channels::kChannels;

    Result Begin(int c, std::string& path) override {
        Check(c >= 0 && c < kChannels);
        Check(!open_[c]);
        path = "call-" + std::to_string(c) + "-" + std::to_string(++calls_);
        // Every third call cannot make its file.
        const bool fail = calls_ % 3 == 0;
        open_[c] = !fail;
        written_[c] = 0;
        return fail ? Result::Exists : Result::Ok;
    }
    Result Append(int c, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
        Check(c >= 0 && c < kChannels);
        Check(open_[c]);
        const std::size_t n = first.size() + second.size();
        Check(n % 2 == 0 && n <= service::E1Channels::kRingSize);
        written_[c] += n;
        return Result::Ok;
    }
    void End(int c) override {
        Check(c >= 0 && c < kChannels);
        Check(open_[c]);
        open_[c] = false;
    }
    void Compare(const service::E1Channels& e) const {
        for (int c = 0; c < kChannels; ++c) {
            const auto view = e.Channel(c);
            if (!view.recording)
                Check(!open_[c]);
            else if (open_[c])
                Check(written_[c] == view.recordedBytes);
        }
    }

  private:
    std::uint64_t calls_ = 0;
    std::array<bool, kChannels> open_{};
    std::array<std::uint64_t, kChannels> written_{};
};

// The engine behind a framing, driven as the units drive it: the idle
// pattern and the enabled channels from the input's head, a measurement
// when asked, flushes between pieces.
class Driver {
  public:
    // Head: idle byte 1, idle byte 2, four bytes of enabled channels (bits
    // 0..29), a flags byte (bit 0: measure first; bit 1: a zero idle byte
    // still records, as KSS units do).
    static constexpr std::size_t kHead = 7;
    explicit Driver(const std::uint8_t* head) : engine_(files_, [](std::string_view) {}) {
        engine_.SetIdlePattern(head[0], head[1]);
        service::E1Channels::Enables e{};
        for (int c = 0; c < 30; ++c) e[static_cast<std::size_t>(c)] = head[2 + c / 8] >> (c % 8) & 1;
        engine_.SetChannelEnables(e);
        if (head[6] & 1) engine_.StartMeasurement();
        eitherByte_ = head[6] & 2;
    }
    void Frame(const std::uint8_t* frame) {
        if (engine_.Measuring()) {
            (void)engine_.Measure(frame, 40);
            return;
        }
        const bool records = eitherByte_ ? (engine_.IdleFirst() | engine_.IdleSecond()) != 0
                                         : engine_.IdleFirst() != 0 && engine_.IdleSecond() != 0;
        if (records) engine_.Record(frame);
    }
    // Between pieces: a flush, the check, and every other time one channel
    // switched off or on (a call on it ends).
    void Between(std::uint8_t toggle) {
        engine_.FlushAll();
        files_.Compare(engine_);
        if (toggle < 30) {
            auto e = engine_.ChannelEnables();
            e[toggle] = !e[toggle];
            engine_.SetChannelEnables(e);
            files_.Compare(engine_);
        }
    }

  private:
    CheckingFiles files_;
    service::E1Channels engine_;
    bool eitherByte_ = false;
};

}  // namespace e1fuzz
