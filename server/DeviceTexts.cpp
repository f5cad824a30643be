#include "server/DeviceTexts.h"

#include <cstdio>

#include "platform/Files.h"
#include "shared/AnnouncementSettings.h"
#include "shared/RecordingName.h"

namespace server {

namespace {

// Up to 39 bytes of the settings file; nullopt when the serial names no
// file safely or the file cannot be read.
std::optional<std::string> SettingsBytes(const std::string& folder, std::string_view serial) {
    if (!shared::IsValidSerialText(serial)) return std::nullopt;
    auto bytes = platform::ReadFile(folder + "/" + std::string(serial));
    if (!bytes) return std::nullopt;
    bytes->resize(39, '\0');  // bytes the unit did not write read as zero
    return bytes;
}

const std::uint8_t* U(const std::string& s, std::size_t at) { return reinterpret_cast<const std::uint8_t*>(s.data()) + at; }

std::string PortText(const std::string& s, std::size_t at, bool emptyForUnset) {
    const unsigned v = static_cast<unsigned>(U(s, at)[0]) * 256 + U(s, at)[1];
    if (v == 65535 && emptyForUnset) return {};
    return std::to_string(v);
}

}  // namespace

std::string Ipv4Text(const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string MacText(const std::uint8_t* b) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X.%02X.%02X.%02X.%02X.%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return buf;
}

void ReadKSKTParams(const std::string& folder, std::string_view serial, shared::console::NetworkTexts& net,
                    int& e1LineLengths) {
    net = {};
    const auto s = SettingsBytes(folder, serial);
    if (!s) return;
    net.deviceIp = Ipv4Text(U(*s, 0));
    net.receiverMac = MacText(U(*s, 4));
    net.receiverIp = Ipv4Text(U(*s, 10));
    net.srcPort = PortText(*s, 16, true);
    net.dstPort = PortText(*s, 18, true);
    net.transferMode = U(*s, 20)[0];
    e1LineLengths = U(*s, 21)[0];
}

void ReadKMParams(const std::string& folder, std::string_view serial, shared::console::KmDeviceEntry& e) {
    e.deviceId = std::string(serial);
    int unused = 0;
    ReadKSKTParams(folder, serial, e.net, unused);
    e.delays = {0, 0, 0, 0};
    for (int n = 1; n <= 8; ++n) {
        auto& path = e.announcementPaths[static_cast<std::size_t>(n - 1)];
        path.clear();
        if (!shared::IsValidSerialText(serial)) continue;
        const auto bytes = platform::ReadFile(folder + "/" + shared::AnnouncementFileName(serial, n));
        if (!bytes) continue;
        const auto slot = shared::DecodeAnnouncement(*bytes);
        if (!slot) continue;  // a length the file does not hold: no message
        path = slot->path;
        if (n >= 5) e.delays[static_cast<std::size_t>(n - 5)] = slot->delay;
    }
}

void ReadKVOParams(const std::string& folder, std::string_view serial, shared::console::KvoDeviceEntry& e) {
    e = {};
    e.deviceId = std::string(serial);
    const auto s = SettingsBytes(folder, serial);
    if (!s) return;
    const bool emptyForUnset = serial.size() >= 9 && serial[8] == 'V';
    e.net.deviceIp = Ipv4Text(U(*s, 0));
    e.net.receiverMac = MacText(U(*s, 4));
    e.net.receiverIp = Ipv4Text(U(*s, 10));
    e.net.transferMode = U(*s, 14)[0];
    e.net.srcPort = PortText(*s, 17, emptyForUnset);
    e.net.dstPort = PortText(*s, 19, emptyForUnset);
    e.maxLength = PortText(*s, 21, emptyForUnset);
    for (std::size_t i = 0; i < 8; ++i) e.ports[i] = PortText(*s, 23 + 2 * i, emptyForUnset);
}

}  // namespace server
