// Fuzz target for the frame dispatch: any sequence of frames of any length
// into a hub on a temporary root that knows a KVO unit, a K1O unit and a KSS
// unit, with the real call core behind it. Input: frames, each a two-byte
// length (taken modulo 1600) and that many bytes.
#include <unistd.h>

#include <filesystem>

#include "platform/Clock.h"
#include "service/Sniffer.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = fs::temp_directory_path() / ("pkdispatchfuzz-" + std::to_string(::getpid()));
    service_support::MakeServiceRoot(root);
    {
        platform::VirtualClock clock;
        service_support::HubOnRoot onRoot(clock, root);
        service::TForm1& hub = onRoot.hub;
        shared::ipen kvo;
        kvo.serial = "VARNET_KVO00004";
        kvo.ipv4 = {10, 0, 0, 4};
        hub.ethTable.push_back(kvo);
        shared::ipen k1o;
        k1o.serial = "VARNET_K1OM0005";
        k1o.mac = {'K', '1', 'O', 'M', 0, 5};
        hub.ethTable.push_back(k1o);
        hub.watchList = hub.ethTable;
        const std::uint8_t kss[] = {10, 0, 0, 2};
        hub.RegisterIpDevice("VARNET_KS1S0002", kss);
        service::Sniffer sniffer(hub);
        std::size_t at = 0;
        while (at + 2 <= size) {
            const std::size_t n = std::min<std::size_t>((data[at] << 8 | data[at + 1]) % 1600, size - at - 2);
            at += 2;
            // A copy of exactly the frame's length, so a read past it is seen.
            const std::vector<std::uint8_t> frame(data + at, data + at + n);
            sniffer.DispatchFrame(frame);
            at += n;
            clock.Advance(20);
        }
        hub.StopKvoPass();
    }
    fs::remove_all(root);
    return 0;
}
