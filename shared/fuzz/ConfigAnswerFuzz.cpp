// Fuzz target for the search of a unit's configuration answer in what the
// unit sent: whatever the bytes, a result lies after a marker, with the
// whole answer behind it and a transfer mode of 0..3; a preferred MAC is
// taken when one valid answer carries it; no result means none is valid.
#include <algorithm>
#include <cstdint>
#include <span>

#include "shared/ConfigAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t need = 27 + (data[0] & 7);  // 27..34
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const shared::MacAddress mac = {0x41, 0x4E, 0x53, 0x41, 0x4E, 0x53};
    auto valid = [&](std::size_t at) {
        return at >= 3 && at + need <= bytes.size() &&
               std::equal(shared::kAnswerMarker.begin(), shared::kAnswerMarker.end(), bytes.begin() + at - 3) &&
               bytes[at + shared::kAnswerTransferMode] <= 3;
    };
    bool anyValid = false, anyMac = false;
    for (std::size_t at = 3; at + need <= bytes.size(); ++at) {
        if (!valid(at)) continue;
        anyValid = true;
        anyMac = anyMac || std::equal(mac.begin(), mac.end(), bytes.begin() + at);
    }
    const auto plain = shared::FindConfigAnswer(bytes, need);
    if (plain.has_value() != anyValid) __builtin_trap();
    if (plain && !valid(*plain)) __builtin_trap();
    const auto preferred = shared::FindConfigAnswer(bytes, need, &mac);
    if (preferred.has_value() != anyValid) __builtin_trap();
    if (preferred) {
        if (!valid(*preferred)) __builtin_trap();
        const bool hasMac = std::equal(mac.begin(), mac.end(), bytes.begin() + *preferred);
        if (anyMac != hasMac) __builtin_trap();
        if (!anyMac && preferred != plain) __builtin_trap();
    }
    return 0;
}
