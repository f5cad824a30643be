// Fuzz target for a KVO unit's stream: any bytes in pieces of any size cut
// into packets, each sorted and handed to the signalling parsers and the RTP
// path of a hub on a temporary root. The same stream in one piece must give
// the same packets, every packet must be 31..10000 bytes, a packet's message
// or payload must lie inside it, and recordings left must be valid.
#include <unistd.h>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "service/GetKVOThread.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/WavHeader.h"

namespace {

namespace fs = std::filesystem;
using Packets = std::vector<std::vector<std::uint8_t>>;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckPacket(std::span<const std::uint8_t> p) {
    Check(p.size() >= service::KvoDeframer::kMinPacket && p.size() <= service::KvoDeframer::kMaxPacket);
    const auto k = service::ClassifyKvoPacket(p);
    if (k.kind == service::KvoPacketKind::Kind::Signalling) Check(k.messageAt <= p.size());
    if (k.kind == service::KvoPacketKind::Kind::Rtp)
        Check(k.payload.data() == p.data() + 22 && 22 + k.payload.size() + 8 <= p.size());
}

}  // namespace

// Input: pieces, each a length byte and that many stream bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = fs::temp_directory_path() / ("pkkvofuzz-" + std::to_string(::getpid()));
    service_support::MakeServiceRoot(root);
    {
        platform::VirtualClock clock;
        service_support::HubOnRoot onRoot(clock, root);
        service::KvoStreamReader reader(onRoot.hub, "VARNET_KVO00021");
        service::KvoDeframer pieces;
        Packets inPieces;
        std::vector<std::uint8_t> stream;
        std::size_t at = 0;
        while (at < size) {
            const std::size_t want = data[at++];
            const std::size_t n = std::min(want, size - at);
            const std::span<const std::uint8_t> piece(data + at, n);
            at += n;
            stream.insert(stream.end(), piece.begin(), piece.end());
            pieces.Feed(piece, [&](std::span<const std::uint8_t> p) {
                CheckPacket(p);
                inPieces.emplace_back(p.begin(), p.end());
            });
            reader.Feed(piece);
        }
        service::KvoDeframer whole;
        Packets once;
        whole.Feed(stream, [&](std::span<const std::uint8_t> p) { once.emplace_back(p.begin(), p.end()); });
        Check(once == inPieces);
        clock.Advance(service::kIpCallIdleMs + 1);
        onRoot.hub.StopKvoPass();
    }
    const std::string temp = (root / "PKManager/TempData").string();
    for (const auto& e : platform::ListFolder(temp)) {
        const auto bytes = platform::ReadFile(temp + "/" + e.name);
        Check(bytes.has_value());
        const auto h = shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        Check(h && h->dataSize == bytes->size() - 46);
    }
    fs::remove_all(root);
    return 0;
}
