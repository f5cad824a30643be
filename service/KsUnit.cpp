#include "service/KsUnit.h"

#include <algorithm>
#include <cstring>

namespace service {

int KsPairStart(std::span<const std::uint8_t, 64> b) {
    for (int p = 61; p >= 0; --p)
        if (b[static_cast<std::size_t>(p)] == 0xFF && b[static_cast<std::size_t>(p) + 1] == 0xFF) return p;
    return b[62] == 0xFF && b[63] == 0xFF ? 62 : 63;
}

void KsChannelBytes(std::span<const std::uint8_t, 64> b, int p, std::uint8_t* frame) {
    // The channels start at p + 4 and run on, across the block's end.
    const std::size_t from = static_cast<std::size_t>(p + 4) & 63;
    const std::size_t head = std::min<std::size_t>(E1Channels::kFrameBytes, 64 - from);
    std::memcpy(frame, b.data() + from, head);
    std::memcpy(frame + head, b.data(), E1Channels::kFrameBytes - head);
}

KsUnit::KsUnit(E1Register& reg, KtCallFiles& files, E1Channels::LogFn log)
    : reg_(reg), channels_(files, std::move(log)) {}

void KsUnit::Refresh() {
    // Without the record the values read before stay.
    if (const auto s = reg_.Refresh()) E1Register::Apply(*s, channels_);
}

void KsUnit::SetSignal(bool on) {
    if (reg_.WriteSignal(on)) lastSignal_ = on;
}

void KsUnit::HandleBlock(std::span<const std::uint8_t, 64> b) {
    if (readCount_ == 0 || readCount_ == kRefreshBlocks) Refresh();

    // One pass over the block: its zeros, its 0xFF bytes and the last FF FF
    // pair starting in 0..61.
    int zeros = 0, ffs = 0, firstFF = -1, lastFF = -1, pair = -1;
    for (int i = 0; i < 63; ++i) {
        const std::uint8_t x = b[static_cast<std::size_t>(i)];
        zeros += x == 0;
        if (x == 0xFF) {
            if (firstFF < 0) firstFF = i;
            if (lastFF == i - 1 && i > 0) pair = i - 1;
            lastFF = i;
            ++ffs;
        }
    }
    if (b[63] == 0xFF) {
        if (firstFF < 0) firstFF = 63;
        if (pair < 0 && lastFF == 62) pair = 62;
        lastFF = 63;
        ++ffs;
    }
    if (pair < 0) pair = 63;
    const bool signal = zeros != 63;
    if (firstPass_ || signal != lastSignal_) SetSignal(signal);
    firstPass_ = false;

    ++readCount_;
    if (ffs == 2 && firstFF == prevFirstFF_ && lastFF == prevLastFF_) ++inStepCount_;
    prevFirstFF_ = firstFF;
    prevLastFF_ = lastFF;
    if (readCount_ == kQualityBlocks) {
        const auto quality = static_cast<std::uint8_t>(std::uint64_t{inStepCount_} * 100 / kQualityBlocks);
        if (quality != lastQuality_ && reg_.WriteQuality(quality)) lastQuality_ = quality;
        readCount_ = 0;
        inStepCount_ = 0;
    }

    KsChannelBytes(b, pair, frame_.data());
    if (channels_.Measuring()) {
        // The names are read again as a measurement begins.
        if (channels_.MeasuredFrames() == 0)
            if (const auto enabled = reg_.ReadChannelEnables()) channels_.SetChannelEnables(*enabled);
        if (const auto done = channels_.Measure(frame_.data(), kMeasureBlocks)) reg_.EndMeasurement(done->pattern);
        return;
    }
    // An idle pattern with a zero byte records nothing.
    if (channels_.IdleFirst() != 0 && channels_.IdleSecond() != 0) channels_.Record(frame_.data());
}

void KsUnit::NoSignal() {
    if (lastSignal_ || firstPass_) SetSignal(false);
}

void KsUnit::ZeroRead() {
    NoSignal();
    firstPass_ = false;
    channels_.StartMeasurement();
}

}  // namespace service
