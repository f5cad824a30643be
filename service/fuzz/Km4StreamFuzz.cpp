// Fuzz target for the KM4 unit's USB stream: any bytes, cut into reads of
// sizes taken from the input, through the framer into the unit's logic,
// with an announcement step after each read (no settings files: nothing is
// played). The checking side is the KM unit's.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

#include "service/GetKM4Thread.h"
#include "service/KM4.h"
#include "service/fuzz/KmChecking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    km_fuzz::CheckingIo io;
    std::atomic<std::uint8_t> counter{0};
    service::KM4 unit("VARNET_KM400001", io, "/nonexistent-km4-fuzz", true, counter, nullptr);
    service::Km4Framer framer([&](std::span<const std::uint8_t> block) {
        io.tick += 5;
        unit.ProcessBlock(block);
    });
    const std::size_t readSize = 1 + data[0] % 200;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    // Played several times so that calls reach their windows and flushes.
    for (int round = 0; round < 8; ++round)
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            framer.Feed(stream.subspan(at, std::min(readSize, stream.size() - at)));
            unit.PlayAnnouncements();
        }
    unit.FinishCalls();
    return 0;
}
