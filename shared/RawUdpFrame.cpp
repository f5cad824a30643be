#include "shared/RawUdpFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace shared {

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint16_t word;
        std::memcpy(&word, bytes.data() + i, 2);
        sum += word;
    }
    if (i < bytes.size()) {
        const std::uint8_t last[2] = {bytes[i], 0};
        std::uint16_t word;
        std::memcpy(&word, last, 2);
        sum += word;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, 2> StoreIpChecksum(std::span<const std::uint8_t, 20> header) {
    const std::uint16_t c = InternetChecksum(header);
    std::array<std::uint8_t, 2> out{};
    std::memcpy(out.data(), &c, 2);
    return out;
}

std::vector<std::uint8_t> BuildRawUdpFrame(const RawUdpAddress& from, const RawUdpAddress& to,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> f(kRawUdpHeader + payload.size(), 0);
    auto put16 = [&](std::size_t at, std::size_t v) {
        f[at] = static_cast<std::uint8_t>(v >> 8);
        f[at + 1] = static_cast<std::uint8_t>(v);
    };
    std::copy(to.mac.begin(), to.mac.end(), f.begin());
    std::copy(from.mac.begin(), from.mac.end(), f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x00;
    f[14] = 0x45;
    put16(16, payload.size() + 28);
    put16(18, 0x001D);
    f[22] = 254;
    f[23] = 17;
    std::copy(from.ip.begin(), from.ip.end(), f.begin() + 26);
    std::copy(to.ip.begin(), to.ip.end(), f.begin() + 30);
    const auto sum = StoreIpChecksum(std::span<const std::uint8_t, 20>(f.data() + 14, 20));
    f[24] = sum[0];
    f[25] = sum[1];
    put16(34, from.port);
    put16(36, to.port);
    put16(38, payload.size() + 8);
    std::copy(payload.begin(), payload.end(), f.begin() + kRawUdpHeader);
    return f;
}

std::optional<std::vector<std::uint8_t>> K1oFrame(const MacAddress& unitMac, const Ipv4Address& unitIp,
                                                  std::span<const std::uint8_t> payload) {
    if (payload.size() > kRawUdpMaxPayload) return std::nullopt;
    return BuildRawUdpFrame({{}, {}, kK1oServicePort}, {unitMac, unitIp, kK1oUnitPort}, payload);
}

std::vector<std::uint8_t> BuildArpFrame(const MacAddress& senderMac, const Ipv4Address& senderIp,
                                        const Ipv4Address& targetIp, bool reply, std::size_t padTo) {
    std::vector<std::uint8_t> f(std::max<std::size_t>(42, padTo), 0);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    std::copy(senderMac.begin(), senderMac.end(), f.begin() + 6);
    const std::uint8_t head[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0, static_cast<std::uint8_t>(reply ? 2 : 1)};
    std::copy(std::begin(head), std::end(head), f.begin() + 12);
    std::copy(senderMac.begin(), senderMac.end(), f.begin() + 22);
    std::copy(senderIp.begin(), senderIp.end(), f.begin() + 28);
    std::copy(targetIp.begin(), targetIp.end(), f.begin() + 38);
    return f;
}

std::optional<std::string> K1oUnitId(int number) {
    if (number < 0 || number > 9999) return std::nullopt;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return std::string("VARNET_K1OM") + digits;
}

bool IsK1oMac(std::span<const std::uint8_t> sixBytes) {
    return sixBytes.size() >= 4 && std::memcmp(sixBytes.data(), "K1OM", 4) == 0;
}

std::vector<std::uint8_t> K1oQueryPayload() {
    std::vector<std::uint8_t> p(8, 0);
    p.insert(p.end(), {'Q', 'U', 'E'});
    return p;
}

std::vector<std::uint8_t> K1oSettingsPayload(std::span<const std::uint8_t, 52> settings) {
    std::vector<std::uint8_t> p(8, 0);
    p.insert(p.end(), {'P', 'R', 'O'});
    p.insert(p.end(), 8, 0);
    p.insert(p.end(), settings.begin(), settings.end());
    return p;
}

std::vector<std::uint8_t> K1oFileOfSettings(std::span<const std::uint8_t, 52> settings) {
    std::vector<std::uint8_t> file(settings.begin() + 6, settings.end());
    file.resize(52, 0);
    return file;
}

std::vector<std::uint8_t> K1oAnswerPayload(int number, std::span<const std::uint8_t, 52> file) {
    std::vector<std::uint8_t> p = {'A', 'N', 'S'};
    p.insert(p.end(), 8, 0);
    p.insert(p.end(), {'K', '1', 'O', 'M', static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
    p.insert(p.end(), file.begin(), file.end());
    return p;
}

}  // namespace shared
