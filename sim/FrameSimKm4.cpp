#include "sim/FrameSimKm4.h"

namespace sim {
namespace {

constexpr auto kFramePeriod = std::chrono::microseconds(5000);

}  // namespace

SimKm4EthUnit::SimKm4EthUnit(std::string serial, const shared::Ipv4Address& ip, const shared::Ipv4Address& destination)
    : serial_(std::move(serial)), ip_(ip), destination_(destination) {
    // A locally administered address with the serial's number.
    const auto number = shared::MacOfSerial(serial_).value_or(shared::MacAddress{});
    mac_ = {0x02, 'K', 'M', '4', number[4], number[5]};
}

bool SimKm4EthUnit::Command(const std::vector<std::string>& words, std::string* error) {
    std::lock_guard lock(m_);
    return unit_.Command(words, error);
}

void SimKm4EthUnit::HoldArp(bool hold) {
    std::lock_guard lock(m_);
    if (holdArp_ && !hold && heldRequest_) answerHeld_ = true;
    holdArp_ = hold;
}

SimKm4Counters SimKm4EthUnit::Counters() {
    std::lock_guard lock(m_);
    return counters_;
}

std::vector<SimKm4Datagram> SimKm4EthUnit::Datagrams() {
    std::lock_guard lock(m_);
    return datagrams_;
}

std::vector<std::uint8_t> SimKm4EthUnit::Played(int line) {
    std::lock_guard lock(m_);
    return unit_.Stream().Played(line);
}

bool SimKm4EthUnit::ScriptsDone() {
    std::lock_guard lock(m_);
    return unit_.Stream().Done();
}

void SimKm4EthUnit::Seen(std::span<const std::uint8_t> f, Frames& out) {
    std::lock_guard lock(m_);
    if (auto reply = ArpAnswer(f, mac_, ip_)) {
        ++counters_.arpRequests;
        if (holdArp_) {
            heldRequest_.emplace(f.begin(), f.end());
        } else {
            ++counters_.arpAnswers;
            out.push_back(std::move(*reply));
        }
        return;
    }
    Datagram(f);
}

void SimKm4EthUnit::Datagram(std::span<const std::uint8_t> f) {
    if (f.size() < 34 || f[12] != 0x08 || f[13] != 0x00 || (f[14] >> 4) != 4 || f[23] != 17) return;
    if (!std::equal(ip_.begin(), ip_.end(), f.begin() + 30)) return;
    const std::size_t udp = 14 + static_cast<std::size_t>(f[14] & 0x0F) * 4;
    if (f.size() < udp + 8 || (f[udp + 2] << 8 | f[udp + 3]) != kKm4AnnouncementPort) return;
    const std::size_t udpLength = static_cast<std::size_t>(f[udp + 4] << 8 | f[udp + 5]);
    if (udpLength < 8 || udp + udpLength > f.size()) {
        ++counters_.refused;
        return;
    }
    const auto body = f.subspan(udp + 8, udpLength - 8);
    if (!unit_.Stream().AnnouncementBody(body)) {
        ++counters_.refused;
        return;
    }
    ++counters_.datagrams;
    SimKm4Datagram d;
    d.counter = body[0];
    d.mask = body[1];
    d.sourcePort = static_cast<std::uint16_t>(f[udp] << 8 | f[udp + 1]);
    datagrams_.push_back(d);
}

std::chrono::steady_clock::time_point SimKm4EthUnit::Due(std::chrono::steady_clock::time_point now, Frames& out) {
    std::lock_guard lock(m_);
    if (answerHeld_) {
        answerHeld_ = false;
        if (auto reply = ArpAnswer(*heldRequest_, mac_, ip_)) {
            ++counters_.arpAnswers;
            out.push_back(std::move(*reply));
        }
        heldRequest_.reset();
    }
    if (!start_) start_ = now;
    // Frame k leaves at start + 5k ms: the rate holds even when a turn of
    // the simulator comes late.
    auto next = *start_ + kFramePeriod * counters_.framesSent;
    while (next <= now) {
        const auto block = unit_.Stream().NextBlock();
        auto frame = Km4EthernetFrame(ip_, destination_, block);
        std::copy(mac_.begin(), mac_.end(), frame.begin() + 6);
        out.push_back(std::move(frame));
        ++counters_.framesSent;
        next += kFramePeriod;
    }
    return next;
}

}  // namespace sim
