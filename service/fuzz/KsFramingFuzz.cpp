// Fuzz target for the KS framing: any stream cut into 64-byte blocks, each
// read by its last FF FF pair, fed to the E1 channel engine. Checks that the
// pair a block is read by is the last one it holds (or none) and the checks
// of the engine's call files.
#include <algorithm>
#include <array>

#include "service/KsUnit.h"
#include "service/fuzz/E1Checking.h"

using e1fuzz::Check;

// Input: the driver's head, then pieces: a length byte, a toggle byte and
// that many stream bytes, which complete 64-byte blocks across pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < e1fuzz::Driver::kHead) return 0;
    e1fuzz::Driver driver(data);
    std::array<std::uint8_t, 64> block{};
    std::array<std::uint8_t, 60> frame{};
    std::size_t fill = 0;
    std::size_t at = e1fuzz::Driver::kHead;
    while (at + 2 <= size) {
        const std::size_t len = data[at];
        const std::uint8_t toggle = data[at + 1];
        at += 2;
        const std::size_t n = std::min(len, size - at);
        for (std::size_t i = 0; i < n; ++i) {
            block[fill++] = data[at + i];
            if (fill < block.size()) continue;
            fill = 0;
            const int p = service::KsPairStart(block);
            Check(p >= 0 && p <= 63);
            for (int q = std::max(p + 1, 0); q < 62; ++q)
                Check(!(block[static_cast<std::size_t>(q)] == 0xFF && block[static_cast<std::size_t>(q) + 1] == 0xFF));
            if (p < 63) Check(block[static_cast<std::size_t>(p)] == 0xFF && block[static_cast<std::size_t>(p) + 1] == 0xFF);
            service::KsChannelBytes(block, p, frame.data());
            driver.Frame(frame.data());
        }
        at += n;
        driver.Between(toggle);
    }
    driver.Between(255);
    return 0;
}
