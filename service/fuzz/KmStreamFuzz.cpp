// Fuzz target for the KM unit's stream: any bytes, cut into reads of sizes
// taken from the input, on a tick that moves with each read. The files and
// notes side checks that only begun recordings are written and ended, that no
// write holds more than the window and the ring can, and that every note has
// a note's name and content.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "service/GetKMThread.h"
#include "service/fuzz/KmChecking.h"

using km_fuzz::CheckingIo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    CheckingIo io;
    service::TGetKMThread unit("VARNET_KM100001", io);
    const std::size_t blockSize = 1 + (data[0] | data[1] << 8) % service::TGetKMThread::kBlockSize;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);
    // The stream is played several times so that calls run long enough to
    // reach their windows and flushes.
    for (int round = 0; round < 8; ++round) {
        for (std::size_t at = 0; at < stream.size(); at += blockSize) {
            io.tick += 40;
            unit.HandleBlock(stream.subspan(at, std::min(blockSize, stream.size() - at)));
        }
    }
    unit.FlushAll();
    return 0;
}
