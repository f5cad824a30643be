// PKHttp's own settings: values under the registry key kServerKey of
// root/registry.ini. An absent or unreadable value takes its default, so
// several servers can run side by side on one machine (tests) by giving
// each its own ports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

namespace server {

inline constexpr const char* kServerKey = "SOFTWARE\\Phonark4\\PKHttp";
// The key of the launcher's values that the login reply sends.
inline constexpr const char* kServiceKey = "SOFTWARE\\Phonark4\\PKService";

struct ServerSettings {
    std::string bindAddress;              // "bindaddress": empty = every local IPv4 address
    std::uint16_t consolePort = 5517;     // "consoleport"
    std::uint16_t pushPort = 5518;        // "pushport": the consoles' push port
    int maxConnections = 64;              // "maxconnections": requests served at once
    int requestReadTimeoutMs = 30000;     // "requestreadtimeoutms": each read of a request
    int pushConnectTimeoutMs = 5000;      // "pushconnecttimeoutms"
    int pushSendTimeoutMs = 5000;         // "pushsendtimeoutms"
    int pushAckTimeoutMs = 4000;          // "pushacktimeoutms": the console's one-byte answer
    int watchRetryMs = 3000;              // "watchretryms": a folder that cannot be watched is tried again
    int failedLoginDelayMs = 3000;        // "failedlogindelayms": answer delay after 5 failures a minute

    static ServerSettings Load(const platform::Registry& registry);
};

}  // namespace server
