// A PKService hub on a fresh install root with no units attached: what the
// VoIP call core's tests, fuzz target and benchmark feed directly.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/UsbSim.h"
#include "service/TForm1.h"

namespace service_support {

// The folders of an install root that the service writes into, made empty.
inline void MakeServiceRoot(const std::filesystem::path& root) {
    std::filesystem::remove_all(root);
    for (const char* d : {"PKManager/TempData", "PKHttpServer", "PKService"})
        std::filesystem::create_directories(root / d);
}

struct HubOnRoot {
    HubOnRoot(platform::Clock& clock, const std::filesystem::path& root)
        : usb((root / "no-units").string()), ports((root / "no-units").string()), hub(clock, usb, ports) {
        ::setenv("PHONARK_ROOT", root.c_str(), 1);
        hub.PrepareFolders();
        ::unsetenv("PHONARK_ROOT");
    }

    platform::SimUsbLibrary usb;
    platform::SimUsbPortControl ports;
    service::TForm1 hub;
};

}  // namespace service_support
