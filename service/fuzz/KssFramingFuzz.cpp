// Fuzz target for the KSS frame search: any stream in pieces of any size fed
// to the framer and the E1 channel engine. Checks that the framer's count
// stays bounded whatever the line sends, that the same stream in one piece
// gives the same frames, and the checks of the engine's call files.
#include <algorithm>
#include <vector>

#include "service/Kss.h"
#include "service/fuzz/E1Checking.h"

using e1fuzz::Check;

// Input: the driver's head, then pieces: a length byte, a toggle byte and
// that many stream bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < e1fuzz::Driver::kHead) return 0;
    e1fuzz::Driver driver(data);
    service::KssFramer framer;
    std::vector<std::uint8_t> stream, frames;
    std::size_t at = e1fuzz::Driver::kHead;
    while (at + 2 <= size) {
        const std::size_t len = data[at];
        const std::uint8_t toggle = data[at + 1];
        at += 2;
        const std::size_t n = std::min(len, size - at);
        const std::span<const std::uint8_t> piece(data + at, n);
        stream.insert(stream.end(), piece.begin(), piece.end());
        const std::size_t zeros = framer.Feed(piece, [&](const std::uint8_t* f) {
            frames.insert(frames.end(), f, f + 62);
            driver.Frame(f + 2);
        });
        Check(zeros == static_cast<std::size_t>(std::count(piece.begin(), piece.end(), 0)));
        Check(framer.Gathered() <= service::KssFramer::kFrameSize + 1);
        at += n;
        driver.Between(toggle);
    }
    service::KssFramer whole;
    std::vector<std::uint8_t> again;
    whole.Feed(stream, [&](const std::uint8_t* f) { again.insert(again.end(), f, f + 62); });
    Check(again == frames);
    driver.Between(255);
    return 0;
}
