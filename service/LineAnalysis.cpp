#include "service/LineAnalysis.h"

#include <cmath>
#include <cstdlib>

namespace service {
namespace {

// Ring detection: a level jump is a change of more than this against the
// sample three back; jumps of one burst come more than 70 and fewer than
// 400 samples apart; 200 quiet samples (changes below 3) end the burst.
constexpr int kJump = 150;
constexpr int kMinJumpGap = 70;
constexpr int kMaxJumpGap = 400;
constexpr int kJumpsPerBurst = 4;
constexpr int kQuietStep = 3;
constexpr int kQuietSamples = 200;

// FSK: the level run, the mark and space intervals (in samples between level
// crossings) and the bit slot of 1200 baud at 8000 samples per second.
constexpr int kLevelBand = 4;
constexpr long kLevelRun = 3000;
constexpr int kDefaultLevel = 127;
constexpr double kMarkMin = 2.2, kMarkMax = 4.0, kSpaceMax = 2.0;
constexpr int kMarksToArm = 120;
constexpr double kSlot = 6.66;
constexpr double kSlotTolerance = 0.5;
constexpr double kNoInterval = 3.0;
constexpr int kSpeechAfterClock = 4800;

constexpr std::uint8_t kMultipleDataMessage = 0x80;
constexpr std::uint8_t kCallingNumberParameter = 0x02;
constexpr int kLongestAnnounced = 50;

constexpr char kKeys[4][4] = {
    {'1', '2', '3', 'a'}, {'4', '5', '6', 'b'}, {'7', '8', '9', 'c'}, {'*', '0', '#', 'd'}};

// Intervals between the crossings of one level, walking neighbouring pairs
// of samples: between two crossings the accumulator gives their exact
// distance in samples.
class CrossingClock {
  public:
    explicit CrossingClock(int level) : level_(level) {}
    // One pair (a, b); true when it crosses, with the accumulated interval.
    bool Pair(int a, int b, double& interval) {
        const bool cross = (a <= level_ && level_ < b) || (a >= level_ && level_ > b);
        if (!cross) {
            if (!prevCross_) acc_ += 1;
            prevCross_ = false;
            return false;
        }
        const double span = std::abs(a - b);
        if (!prevCross_) acc_ += 1;
        acc_ += std::abs(a - level_) / span;
        interval = acc_;
        acc_ = std::abs(b - level_) / span;
        prevCross_ = true;
        return true;
    }

  private:
    int level_;
    double acc_ = 0;
    bool prevCross_ = false;
};

}  // namespace

void RingInfo::ResetCall() {
    dtmfPos = 0;
    idleCount = 0;
    burstFill = 0;
    lastDigitPos = 0;
    burstStart = -1;
    lastLoudPos = -400;
    state = 0;
    lineSamples = 0;
    jumpCount = 0;
    ringCount = 0;
    quietCount = 0;
    lastJumpPos = 0;
    windowFill = 0;
    windowTick = 0;
    windowOpen = false;
    recordingOpen = false;
    collectingBurst = false;
    dtmfDone = false;
    history = {};
    callNumber.clear();
}

LineAnalysis::LineAnalysis() {
    InitGoertzel();
}

LineAnalysis::RingEvents LineAnalysis::TrackRing(RingInfo& line, std::uint8_t s, std::uint32_t tick) {
    RingEvents ev;
    if (line.jumpCount < kJumpsPerBurst) {
        const int oldest = line.history[0];
        if (oldest != 0 && std::abs(s - oldest) > kJump) {
            const int gap = line.lineSamples - line.lastJumpPos;
            if (gap > kMinJumpGap && gap < kMaxJumpGap) {
                if (++line.jumpCount == kJumpsPerBurst) {
                    ev.ringBurst = true;
                    line.quietCount = 0;
                }
            } else if (gap != 1) {
                line.jumpCount = 0;
            }
            line.lastJumpPos = line.lineSamples;
        }
        return ev;
    }
    if (std::abs(s - line.history[2]) < kQuietStep)
        ++line.quietCount;
    else
        line.quietCount = 0;
    if (line.quietCount >= kQuietSamples) {
        line.windowTick = tick;
        line.windowOpen = true;
        line.windowFill = 0;
        line.jumpCount = 0;
        ev.windowOpened = true;
    }
    return ev;
}

int LineAnalysis::MeasureFskLevel(std::span<const std::uint8_t> samples) {
    int reference = 0;
    long run = 0, sum = 0;
    int first = 0, last = 0;
    for (const std::uint8_t s : samples) {
        if (s >= reference - kLevelBand && s <= reference + kLevelBand) {
            if (run == 0) first = s;
            sum += s;
            last = s;
            ++run;
            continue;
        }
        if (run >= kLevelRun) {
            const long level = (sum - first - last) / (run - 1);
            return level == 0 ? kDefaultLevel : static_cast<int>(level);
        }
        // The sample outside the band is the new reference and the first
        // sample of the next run.
        reference = s;
        run = 1;
        sum = s;
        first = last = s;
    }
    return kDefaultLevel;
}

std::string LineAnalysis::DemodulateFsk(std::span<const std::uint8_t> samples, int level, int offset,
                                        int* clockStart) {
    announcedLength_ = 0;
    digitCount_ = 0;
    bitCount_ = 0;
    text_.clear();
    const int n = static_cast<int>(samples.size());

    CrossingClock clock(level);
    int marks = 0;
    bool armed = false;
    int prevCrossing = -1;
    int start = -2;  // the bit clock's start; below -1: none yet
    for (int k = 0; k + 1 < n; ++k) {
        double interval = 0;
        if (!clock.Pair(samples[k], samples[k + 1], interval)) continue;
        if (armed && interval <= kSpaceMax && prevCrossing >= 0) {
            start = prevCrossing + offset;
            break;
        }
        if (!armed) {
            if (interval >= kMarkMin && interval <= kMarkMax) {
                if (++marks >= kMarksToArm) armed = true;
            } else {
                marks = 0;
            }
        }
        prevCrossing = k;
    }
    if (start < -1) return text_;
    if (clockStart) *clockStart = start + kSpeechAfterClock;

    double counter = 0;
    int slotBegin = start + 1;
    for (int i = start + 1; i < n; ++i) {
        counter += 1;
        if (std::abs(counter - kSlot) > kSlotTolerance) continue;
        const auto slot =
            samples.subspan(static_cast<std::size_t>(slotBegin), static_cast<std::size_t>(i + 1 - slotBegin));
        counter -= kSlot;
        slotBegin = i + 1;
        if (DecodeFskByte(slot, level)) break;
    }
    return text_;
}

bool LineAnalysis::DecodeFskByte(std::span<const std::uint8_t> slot, int level) {
    CrossingClock clock(level);
    bool first = true;
    double sum = 0;
    int count = 0;
    for (std::size_t k = 0; k + 1 < slot.size(); ++k) {
        double interval = 0;
        if (!clock.Pair(slot[k], slot[k + 1], interval)) continue;
        if (first) {
            first = false;  // only starts the accumulator
            continue;
        }
        sum += interval;
        ++count;
    }
    const double mean = count ? sum / count : kNoInterval;
    bits_[static_cast<std::size_t>(bitCount_)] = mean > kMarkMin ? 1 : 0;
    if (++bitCount_ < 10) return false;
    bitCount_ = 0;

    // Bits 1 to 8, least significant first, between the start and the stop bit.
    std::uint8_t byte = 0;
    for (int b = 1; b <= 8; ++b)
        byte = static_cast<std::uint8_t>(byte | bits_[static_cast<std::size_t>(b)] << (b - 1));

    bool done = false;
    if (announcedLength_ == 0) {
        if (byte == kMultipleDataMessage)
            text_ = "c";
        else if (prevByte_ == kCallingNumberParameter && text_ == "c")
            announcedLength_ = byte;
    } else if (announcedLength_ < kLongestAnnounced) {
        // The bytes after the length byte: the digits, then the byte after
        // the last of them ends the number.
        if (digitCount_ < announcedLength_) {
            if (byte >= '0' && byte <= '9') text_.push_back(static_cast<char>(byte));
            ++digitCount_;
        } else {
            done = true;
        }
    }
    prevByte_ = byte;
    return done;
}

bool LineAnalysis::DecodeCallerNumber(RingInfo& line, std::span<const std::uint8_t> window, int* clockStart) {
    const int level = MeasureFskLevel(window);
    std::string accepted, fallback;
    bool haveAccepted = false, haveFallback = false;
    for (const int offset : {-1, 0, 1}) {
        const std::string text = DemodulateFsk(window, level, offset, clockStart);
        const int announced = announcedLength_;
        const bool qualifies =
            text.size() > 3 && (announced == 3 || announced == 6 || announced == 7 || announced >= 10);
        if (!qualifies) continue;
        if (static_cast<int>(text.size()) - 1 == announced) {
            accepted = text.substr(1);
            haveAccepted = true;
            break;
        }
        if (!haveFallback) {
            fallback = text.substr(1);
            haveFallback = true;
        }
    }
    if (!line.callNumber.empty()) return false;
    line.callNumber = haveAccepted ? accepted : haveFallback ? fallback : std::string();
    if (line.callNumber.size() > RingInfo::kMaxNumber) line.callNumber.resize(RingInfo::kMaxNumber);
    return true;
}

void LineAnalysis::InitGoertzel() {
    for (int t = 0; t < kTones; ++t) {
        const float k = static_cast<float>(kToneTable[static_cast<std::size_t>(t)] * kBlock * 0.000125);
        coefficients_[static_cast<std::size_t>(t)] =
            2.0f * std::cos(6.283184f * k / static_cast<float>(kBlock));
    }
}

std::array<float, LineAnalysis::kTones> LineAnalysis::RunGoertzel(
    std::span<const std::uint8_t, kBlock> block) const {
    std::array<float, kTones> q1{}, q2{};
    for (const std::uint8_t s : block) {
        const float x = static_cast<float>(static_cast<int>(s) - 128) * 0.0078125f;
        for (int t = 0; t < kTones; ++t) {
            const auto i = static_cast<std::size_t>(t);
            const float q0 = coefficients_[i] * q1[i] - q2[i] + x;
            q2[i] = q1[i];
            q1[i] = q0;
        }
    }
    std::array<float, kTones> power{};
    for (std::size_t i = 0; i < power.size(); ++i)
        power[i] = q1[i] * q1[i] + q2[i] * q2[i] - coefficients_[i] * q1[i] * q2[i];
    return power;
}

char LineAnalysis::DetectDtmfDigit(std::span<const std::uint8_t, kBlock> block) const {
    const auto power = RunGoertzel(block);
    float top = 0;
    for (const float p : power) top = p > top ? p : top;
    const float threshold = top * 0.1f;
    int counted = 0, row = -1, column = -1;
    for (int t = 0; t < kTones; ++t) {
        if (!(power[static_cast<std::size_t>(t)] > threshold)) continue;
        ++counted;
        if (t < 4 && row < 0) row = t;
        if (t >= 4 && t < 8 && column < 0) column = t - 4;
    }
    if (counted != 2 || row < 0 || column < 0) return ' ';
    return kKeys[row][column];
}

char LineAnalysis::DecodeDtmfBlock(const RingInfo& line) const {
    return DetectDtmfDigit(std::span<const std::uint8_t, kBlock>(line.burst.data(), kBlock));
}

bool LineAnalysis::DialledSample(RingInfo& line, std::uint8_t sample) {
    line.window[static_cast<std::size_t>(line.windowFill++)] = sample;
    if (line.windowFill != kDtmfWindow) return false;
    bool digit = false;
    if (!line.dtmfDone) line.dtmfDone = ScanDtmf(line, digit);
    line.windowFill = 0;
    return digit;
}

bool LineAnalysis::ScanDtmf(RingInfo& line, bool& digitAdded) {
    digitAdded = false;
    for (int i = 0; i < kDtmfWindow; ++i) {
        const std::uint8_t s = line.window[static_cast<std::size_t>(i)];
        if (line.dtmfPos - line.lastDigitPos > kScanLimit) return true;
        if (line.collectingBurst && line.burstFill < RingInfo::kBurstSize)
            line.burst[static_cast<std::size_t>(line.burstFill++)] = s;
        if (s > kLoud) {
            if (line.burstStart == -1) {
                line.burstStart = line.dtmfPos;
                line.collectingBurst = true;
                line.burstFill = 0;
            }
            line.lastLoudPos = line.dtmfPos;
        } else if (line.burstStart != -1 && line.dtmfPos - line.lastLoudPos > kBurstGap) {
            if (line.lastLoudPos - line.burstStart >= kMinBurst) {
                line.collectingBurst = false;
                const char c = DecodeDtmfBlock(line);
                if (c != ' ') {
                    // A note carries at most 127 bytes: digits past that are dropped.
                    if (line.callNumber.size() < RingInfo::kMaxNumber) {
                        line.callNumber.push_back(c);
                        digitAdded = true;
                    }
                    line.lastDigitPos = line.lastLoudPos;
                }
            }
            line.burstStart = -1;
        }
        ++line.dtmfPos;
    }
    return false;
}

}  // namespace service
