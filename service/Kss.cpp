#include "service/Kss.h"

#include "service/TForm1.h"

namespace service {

KSS::KSS(TForm1& hub, std::string serial, const void* owner)
    : hub_(hub),
      serial_(std::move(serial)),
      files_(hub, owner ? owner : this, serial_, KtFiles::NumberedChannels(E1Channels::kChannels)),
      reg_(hub.managerFolder, serial_, [this](std::string_view t) { WriteLog(t); }),
      channels_(files_, [this](std::string_view t) { WriteLog(t); }) {}

void KSS::WriteLog(std::string_view text) { hub_.WriteLog(serial_, text); }

void KSS::ProcessFrames(std::span<const std::uint8_t> bytes) {
    if (callCount_ == 0 || callCount_ == kRefreshCalls) {
        if (const auto s = reg_.Refresh()) E1Register::Apply(*s, channels_);
        if (callCount_ == kRefreshCalls) callCount_ = 0;
    }
    ++callCount_;

    const std::size_t zeros = framer_.Feed(bytes, [this](const std::uint8_t* f) { Frame(f); });
    // An input without bytes says nothing about the signal.
    if (bytes.empty()) return;
    const bool signal = zeros != bytes.size();
    if (firstPass_ || signal != lastSignal_) {
        reg_.WriteSignal(signal);
        lastSignal_ = signal;
    }
    firstPass_ = false;
}

void KSS::Frame(const std::uint8_t* frame) {
    const std::uint8_t* pairs = frame + 2;
    if (channels_.Measuring()) {
        if (const auto done = channels_.Measure(pairs, kMeasureFrames)) reg_.EndMeasurement(done->pattern);
        return;
    }
    // Recording needs one non-zero idle byte.
    if (channels_.IdleFirst() != 0 || channels_.IdleSecond() != 0) channels_.Record(pairs);
}

}  // namespace service
