#include "shared/ConfigAnswer.h"

#include <algorithm>

namespace shared {

std::vector<std::uint8_t> BuildConfigAnswer(const MacAddress& mac, const DeviceBlock& block) {
    std::vector<std::uint8_t> out(kAnswerMarker.begin(), kAnswerMarker.end());
    out.insert(out.end(), mac.begin(), mac.end());
    const auto b = block.Bytes();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

namespace {

// The first marker with `answerBytes` after it whose byte `modeAt` is a
// transfer mode (0..3); with `preferMac`, the first such one carrying it.
std::optional<std::size_t> FindAnswer(std::span<const std::uint8_t> bytes, std::size_t answerBytes, std::size_t modeAt,
                                      const MacAddress* preferMac) {
    if (answerBytes <= modeAt) return std::nullopt;
    const std::size_t m = kAnswerMarker.size();
    if (bytes.size() < m + answerBytes) return std::nullopt;
    std::optional<std::size_t> first;
    const std::size_t last = bytes.size() - m - answerBytes;  // the last marker position with a whole answer
    for (std::size_t i = 0; i <= last; ++i) {
        if (!std::equal(kAnswerMarker.begin(), kAnswerMarker.end(), bytes.begin() + i)) continue;
        const std::size_t at = i + m;
        if (bytes[at + modeAt] > 3) continue;  // a stray marker in the stream
        if (!preferMac) return at;
        if (std::equal(preferMac->begin(), preferMac->end(), bytes.begin() + at)) return at;
        if (!first) first = at;
    }
    return first;
}

}  // namespace

std::optional<std::size_t> FindKvoConfigAnswer(std::span<const std::uint8_t> bytes) {
    return FindAnswer(bytes, kKvoAnswerBytes, kKvoAnswerTransferMode, nullptr);
}

std::optional<std::size_t> FindConfigAnswer(std::span<const std::uint8_t> bytes, std::size_t answerBytes,
                                            const MacAddress* preferMac) {
    return FindAnswer(bytes, answerBytes, kAnswerTransferMode, preferMac);
}

}  // namespace shared
