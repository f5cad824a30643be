#include "server/ServerSettings.h"

#include "shared/ConsoleListFile.h"

namespace server {

namespace {
template <class T>
void Number(const platform::Registry& r, const char* name, T& out, std::uint32_t low, std::uint32_t high) {
    if (const auto v = r.ReadNumber(kServerKey, name); v && *v >= low && *v <= high) out = static_cast<T>(*v);
}
}  // namespace

ServerSettings ServerSettings::Load(const platform::Registry& r) {
    ServerSettings s;
    if (const auto a = r.ReadText(kServerKey, "bindaddress"); a && shared::IsIpv4Text(*a)) s.bindAddress = *a;
    Number(r, "consoleport", s.consolePort, 0, 65535);  // 0: a free port
    Number(r, "pushport", s.pushPort, 1, 65535);
    Number(r, "maxconnections", s.maxConnections, 1, 100000);
    Number(r, "requestreadtimeoutms", s.requestReadTimeoutMs, 1, 3600000);
    Number(r, "pushconnecttimeoutms", s.pushConnectTimeoutMs, 1, 600000);
    Number(r, "pushsendtimeoutms", s.pushSendTimeoutMs, 1, 600000);
    Number(r, "pushacktimeoutms", s.pushAckTimeoutMs, 1, 600000);
    Number(r, "watchretryms", s.watchRetryMs, 10, 600000);
    Number(r, "failedlogindelayms", s.failedLoginDelayMs, 0, 60000);
    return s;
}

}  // namespace server
