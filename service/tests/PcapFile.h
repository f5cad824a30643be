// The UDP datagrams of a capture file, read through libpcap, for tests that
// feed real captured traffic to the VoIP call core.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voip_test {

struct Datagram {
    std::uint32_t srcIp = 0, dstIp = 0;
    std::uint16_t srcPort = 0, dstPort = 0;
    std::vector<std::uint8_t> payload;
};

// Every IPv4 UDP datagram of the file in order; nullopt when the file cannot
// be read. Ethernet and Linux cooked captures are understood.
inline std::optional<std::vector<Datagram>> ReadUdpCapture(const std::string& path) {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (!p) return std::nullopt;
    std::size_t link = 0;
    switch (pcap_datalink(p)) {
        case DLT_EN10MB: link = 14; break;
        case DLT_LINUX_SLL: link = 16; break;
        case DLT_RAW: link = 0; break;
        default: pcap_close(p); return std::nullopt;
    }
    std::vector<Datagram> out;
    pcap_pkthdr* h = nullptr;
    const u_char* d = nullptr;
    while (pcap_next_ex(p, &h, &d) == 1) {
        const std::size_t n = h->caplen;
        if (n < link + 28) continue;
        const u_char* ip = d + link;
        if ((ip[0] >> 4) != 4 || ip[9] != 17) continue;
        const std::size_t ihl = (ip[0] & 0x0F) * 4u;
        if (n < link + ihl + 8) continue;
        const u_char* udp = ip + ihl;
        auto be16 = [](const u_char* b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); };
        auto be32 = [](const u_char* b) {
            return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                   static_cast<std::uint32_t>(b[2]) << 8 | b[3];
        };
        Datagram g;
        g.srcIp = be32(ip + 12);
        g.dstIp = be32(ip + 16);
        g.srcPort = be16(udp);
        g.dstPort = be16(udp + 2);
        const std::size_t udpLen = be16(udp + 4);
        const std::size_t avail = n - link - ihl - 8;
        const std::size_t len = udpLen >= 8 ? std::min<std::size_t>(udpLen - 8, avail) : 0;
        g.payload.assign(udp + 8, udp + 8 + len);
        out.push_back(std::move(g));
    }
    pcap_close(p);
    return out;
}

inline std::string FixturePath(const std::string& name) {
    return std::string(PHONARK_SOURCE_DIR) + "/service/tests/fixtures/" + name;
}

}  // namespace voip_test
