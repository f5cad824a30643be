// pkframesim: simulated Ethernet units on one adapter until SIGINT/SIGTERM.
//   pkframesim --if NAME [--play FILE.pcap] [--gap-us N] [--k1o NUMBER:A.B.C.D]...
//              [--km4 SERIAL@A.B.C.D [--to A.B.C.D] [--line "N PART..."]...]...
//              [--sent FILE.pcap] [--received FILE.pcap]
// --play sends the frames of a capture file (units' frames, forwarded VoIP
// and signalling) N microseconds apart (20000 when not given); each --k1o
// unit announces itself by ARP every second and answers the service's query
// and settings frames. Each --km4 unit sends its four lines (--line: a KM
// line script for the unit named last; --to: where its frames go), answers
// ARP for its address and keeps the announcements sent to its port 5522; at
// the end a line per unit tells what it sent and received.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sim/FrameSim.h"
#include "sim/FrameSimKm4.h"
#include "sim/KmStream.h"

namespace {

std::stop_source g_stop;

bool ParseIp(const std::string& text, shared::Ipv4Address& ip) {
    unsigned a, b, c, d;
    char end;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    ip = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string adapter, play, sent, received;
    long gapUs = 20000;
    std::vector<std::pair<int, shared::Ipv4Address>> k1o;
    struct Km4 {
        std::string serial;
        shared::Ipv4Address ip{}, to{255, 255, 255, 255};
        std::vector<std::string> lines;
    };
    std::vector<Km4> km4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--if") adapter = value;
        else if (key == "--play") play = value;
        else if (key == "--gap-us") gapUs = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "--sent") sent = value;
        else if (key == "--received") received = value;
        else if (key == "--k1o") {
            const auto colon = value.find(':');
            shared::Ipv4Address ip;
            if (colon == std::string::npos || !ParseIp(value.substr(colon + 1), ip)) {
                std::cerr << "pkframesim: --k1o wants NUMBER:A.B.C.D\n";
                return 2;
            }
            k1o.emplace_back(std::atoi(value.substr(0, colon).c_str()), ip);
        } else if (key == "--km4") {
            const auto at = value.find('@');
            Km4 unit;
            if (at == std::string::npos || at < 9 || value[8] != 'M' || !ParseIp(value.substr(at + 1), unit.ip)) {
                std::cerr << "pkframesim: --km4 wants SERIAL@A.B.C.D with a KM4 serial\n";
                return 2;
            }
            unit.serial = value.substr(0, at);
            km4.push_back(std::move(unit));
        } else if (key == "--to" || key == "--line") {
            if (km4.empty()) {
                std::cerr << "pkframesim: " << key << " belongs to a --km4 unit given before it\n";
                return 2;
            }
            if (key == "--line") km4.back().lines.push_back(value);
            else if (!ParseIp(value, km4.back().to)) {
                std::cerr << "pkframesim: --to wants A.B.C.D\n";
                return 2;
            }
        } else {
            std::cerr << "pkframesim: unknown option " << key << "\n";
            return 2;
        }
    }
    if (adapter.empty()) {
        std::cerr << "pkframesim: --if NAME is needed\n";
        return 2;
    }
    std::string error;
    auto simulator = sim::FrameSim::Open(adapter, &error);
    if (!simulator) {
        std::cerr << "pkframesim: " << adapter << ": " << error << "\n";
        return 1;
    }
    for (const auto& [number, ip] : k1o) simulator->AddK1oUnit(number, ip);
    std::vector<std::shared_ptr<sim::SimKm4EthUnit>> km4Units;
    for (const auto& u : km4) {
        auto unit = std::make_shared<sim::SimKm4EthUnit>(u.serial, u.ip, u.to);
        for (const auto& line : u.lines)
            if (!unit->Command(sim::KmScriptWords("line " + line), &error)) {
                std::cerr << "pkframesim: " << u.serial << ": --line " << line << ": " << error << "\n";
                return 2;
            }
        simulator->AddPeer(unit);
        km4Units.push_back(std::move(unit));
    }
    if (!sent.empty()) simulator->KeepSent(sent);
    if (!received.empty()) simulator->KeepReceived(received);
    if (!play.empty()) {
        auto file = platform::OpenCaptureFile(play, {}, &error);
        if (!file) {
            std::cerr << "pkframesim: " << play << ": " << error << "\n";
            return 1;
        }
        std::vector<std::vector<std::uint8_t>> frames;
        platform::CapturedFrame f;
        while (file->Next(f, std::chrono::milliseconds(0), {}) == platform::NextResult::kFrame)
            frames.emplace_back(f.bytes.begin(), f.bytes.end());
        simulator->Play(std::move(frames), std::chrono::microseconds(gapUs));
    }
    ::signal(SIGINT, [](int) { g_stop.request_stop(); });
    ::signal(SIGTERM, [](int) { g_stop.request_stop(); });
    simulator->Run(g_stop.get_token());
    for (const auto& unit : km4Units) {
        const auto c = unit->Counters();
        std::cout << unit->Serial() << ": frames " << c.framesSent << ", arp requests " << c.arpRequests << ", answers "
                  << c.arpAnswers << ", announcements " << c.datagrams << ", refused " << c.refused << ", per line";
        for (int line = 1; line <= 4; ++line) std::cout << " " << unit->Played(line).size();
        std::cout << " bytes\n";
    }
    return 0;
}
