// Fuzz target for the analog line analysis: any bytes as a caller-number
// window (the first byte picks the decode) or as DTMF windows. Checks that a
// number holds digits only, that dialled digits are keys and stay within what
// a note carries, and that the level is a sample value.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "service/LineAnalysis.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> samples(data + 1, size - 1);
    service::LineAnalysis a;
    auto line = std::make_unique<service::RingInfo>();
    const int level = service::LineAnalysis::MeasureFskLevel(samples);
    Check(level >= 1 && level <= 255);
    if (mode % 2 == 0) {
        const auto window =
            samples.first(std::min<std::size_t>(samples.size(), service::RingInfo::kWindowSize));
        int clockStart = -1;
        Check(a.DecodeCallerNumber(*line, window, &clockStart));
        Check(line->callNumber.size() <= service::RingInfo::kMaxNumber);
        for (char c : line->callNumber) Check(c >= '0' && c <= '9');
        const std::string text = a.DemodulateFsk(window, level, mode % 3 - 1);
        Check(text.empty() || text[0] == 'c');
        Check(a.DigitCount() <= a.AnnouncedLength() || a.AnnouncedLength() == 0);
        // A second decode keeps the number.
        const std::string kept = line->callNumber;
        Check(!a.DecodeCallerNumber(*line, window) || kept.empty());
        return 0;
    }
    // DTMF: the bytes in windows of 2000 samples, repeated so long scans are
    // reached too.
    const int rounds = 1 + mode / 2 % 80;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t at = 0; at < samples.size() || at == 0; at += service::LineAnalysis::kDtmfWindow) {
            const std::size_t n = std::min<std::size_t>(service::LineAnalysis::kDtmfWindow,
                                                        samples.size() - std::min(at, samples.size()));
            line->window.fill(128);
            if (n) std::memcpy(line->window.data(), samples.data() + at, n);
            bool added = false;
            const std::size_t before = line->callNumber.size();
            const bool over = a.ScanDtmf(*line, added);
            Check(added == (line->callNumber.size() == before + 1 || line->callNumber.size() > before));
            if (over) return 0;
            if (samples.empty()) break;
        }
    }
    Check(line->callNumber.size() <= service::RingInfo::kMaxNumber);
    for (char c : line->callNumber) Check(std::strchr("0123456789abcd*#", c) != nullptr);
    return 0;
}
