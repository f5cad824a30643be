// Fuzz target for the RTP path: any sequence of packets (any of a few call
// legs, any payload type and length), signalling, clock steps and time-out
// passes, fed into a hub on a temporary root. Every recording left must be
// a valid WAV of its call's codec holding whole interleaved seconds, no slot
// may be held twice, and every note must be whole.
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/IpCallNote.h"
#include "shared/WavHeader.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Leg {
    std::uint16_t a, b;
    std::uint32_t ipA, ipB;
};
// Both directions of ordinary calls, unit-forwarded calls and one port at
// both ends, so packets meet existing calls both ways.
constexpr Leg kLegs[] = {
    {4000, 4002, 0x0A000001, 0x0A000002}, {4002, 4000, 0x0A000002, 0x0A000001},
    {8000, 8000, 0xC0A80007, 0xC0A80009}, {8000, 8000, 0xC0A80009, 0xC0A80007},
    {8000, 8000, 0xC0A80008, 0xC0A80009}, {6000, 6000, 0x7F000001, 0x7F000002},
    {6000, 6000, 0x7F000002, 0x7F000001}, {5000, 5002, 0x0A000003, 0x0A000004},
};
constexpr std::uint8_t kTypes[] = {8, 18, 0, 0x88, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = fs::temp_directory_path() / ("pkrtpfuzz-" + std::to_string(::getpid()));
    service_support::MakeServiceRoot(root);
    {
        platform::VirtualClock clock;
        service_support::HubOnRoot onRoot(clock, root);
        service::TForm1& hub = onRoot.hub;
        service::RtpSource sources[2];
        std::vector<std::uint8_t> payload;
        std::size_t at = 0;
        auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
        while (at < size) {
            const std::uint8_t op = next();
            switch (op % 8) {
                case 0: clock.Advance(static_cast<std::uint32_t>(next()) * 100); break;
                case 1: hub.StopKvoPass(); break;
                case 2: {  // a signalling message from the input
                    const std::size_t n = std::min<std::size_t>(next(), size - at);
                    const auto message = service::WithAddressTrailer({data + at, n}, kLegs[op / 8 % 8].ipA,
                                                                     kLegs[op / 8 % 8].ipB);
                    at += n;
                    hub.FeedSignalling(static_cast<service::SignallingProtocol>(op / 8 % 3), message);
                    break;
                }
                default: {  // an RTP packet: leg, type, length, a repeated byte
                    const Leg& leg = kLegs[next() % std::size(kLegs)];
                    const std::uint8_t type = kTypes[next() % std::size(kTypes)];
                    payload.assign(next() * 4u % 256u, next());
                    hub.FeedRtp(sources[op / 128], {op & 0x40 ? "" : "VARNET_KVO00021", leg.a, leg.b, leg.ipA,
                                                    leg.ipB, payload, type});
                    break;
                }
            }
            std::set<int> slots;
            for (const auto& c : hub.ipCalls) Check(c->slot >= 0 && c->slot < service::kIpCallSlots && slots.insert(c->slot).second);
        }
    }
    // Looked at once the hub has ended, so no renaming runs meanwhile.
    {
        const std::string temp = (root / "PKManager/TempData").string();
        for (const auto& e : platform::ListFolder(temp)) {
            const auto bytes = platform::ReadFile(temp + "/" + e.name);
            Check(bytes.has_value());
            const auto h = shared::ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            Check(h && h->form == shared::WavHeaderForm::Long46);
            const bool g729 = h->format == shared::WavFormat::G729Stereo();
            Check(g729 || h->format == shared::WavFormat::ALawStereo() || h->format == shared::WavFormat::MuLawStereo());
            Check(h->dataSize == bytes->size() - 46 && h->dataSize % (g729 ? 2000 : 16000) == 0);
        }
        for (const char* folder : {"PKService", "PKHttpServer"})
            for (const auto& e : platform::ListFolder((root / folder).string()))
                if (shared::IpCallNoteCounter(e.name))
                    Check(platform::FileSize((root / folder / e.name).string()) == shared::kIpCallNoteSize);
    }
    fs::remove_all(root);
    return 0;
}
