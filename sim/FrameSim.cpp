#include "sim/FrameSim.h"

#include <cstring>

#include "shared/RawUdpFrame.h"

namespace sim {
namespace {

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

shared::MacAddress K1oMac(int number) {
    return {'K', '1', 'O', 'M', static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ArpAnswer(std::span<const std::uint8_t> f, const shared::MacAddress& mac,
                                                   const shared::Ipv4Address& ip) {
    if (f.size() < 42 || f[12] != 0x08 || f[13] != 0x06 || f[21] != 1 || !std::equal(ip.begin(), ip.end(), f.begin() + 38))
        return std::nullopt;
    const shared::Ipv4Address asker{f[28], f[29], f[30], f[31]};
    auto reply = shared::BuildArpFrame(mac, ip, asker, true);
    std::copy(f.begin() + 6, f.begin() + 12, reply.begin());
    std::copy(f.begin() + 22, f.begin() + 28, reply.begin() + 32);
    return reply;
}

std::unique_ptr<FrameSim> FrameSim::Open(const std::string& adapter, std::string* error) {
    auto link = platform::OpenLiveCapture(adapter, {}, error);
    if (!link) return nullptr;
    return std::unique_ptr<FrameSim>(new FrameSim(std::move(link)));
}

void FrameSim::AddK1oUnit(int number, const shared::Ipv4Address& ip) {
    std::lock_guard lock(m_);
    SimK1oUnit u;
    u.number = number;
    u.ip = ip;
    std::copy(ip.begin(), ip.end(), u.file.begin());
    for (std::size_t i = 4; i < u.file.size(); ++i) u.file[i] = static_cast<std::uint8_t>(0xA0 + i);
    k1o_.push_back(u);
}

void FrameSim::Play(std::vector<std::vector<std::uint8_t>> frames, std::chrono::microseconds gap) {
    frames_ = std::move(frames);
    gap_ = gap;
    played_ = 0;
}

void FrameSim::KeepSent(const std::string& path) { sent_ = platform::PcapWriter::Create(path); }
void FrameSim::KeepReceived(const std::string& path) { received_ = platform::PcapWriter::Create(path); }

std::vector<SimK1oUnit> FrameSim::K1oUnits() {
    std::lock_guard lock(m_);
    return k1o_;
}

void FrameSim::Send(const std::vector<std::uint8_t>& frame) {
    link_->Send(frame);
    if (sent_) {
        sent_->Write(frame, NowUs());
        sent_->Flush();
    }
}

void FrameSim::Received(std::span<const std::uint8_t> f) {
    if (received_) {
        received_->Write(f, NowUs());
        received_->Flush();
    }
    std::vector<std::vector<std::uint8_t>> replies;
    for (const auto& peer : peers_) peer->Seen(f, replies);
    for (const auto& r : replies) Send(r);
    replies.clear();
    if (f.size() < 42) return;
    {
        std::lock_guard lock(m_);
        for (auto& u : k1o_) {
            const auto mac = K1oMac(u.number);
            // An ARP request for the unit's address.
            if (auto reply = ArpAnswer(f, mac, u.ip)) {
                replies.push_back(std::move(*reply));
                continue;
            }
            if (!std::equal(mac.begin(), mac.end(), f.begin()) || f[12] != 0x08 || f[13] != 0x00) continue;
            if ((f[36] << 8 | f[37]) != shared::kK1oUnitPort) continue;
            const auto payload = f.subspan(42);
            if (payload.size() >= 11 && std::memcmp(payload.data() + 8, "QUE", 3) == 0) {
                ++u.queries;
                auto answer = shared::K1oAnswerPayload(u.number, u.file);
                replies.push_back(shared::BuildRawUdpFrame({mac, u.ip, shared::kK1oUnitPort},
                                                           {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, shared::kK1oServicePort},
                                                           answer));
            } else if (payload.size() >= 71 && std::memcmp(payload.data() + 8, "PRO", 3) == 0) {
                ++u.writes;
                // The unit keeps the settings from its address on and fills
                // the rest of its record itself.
                std::copy(payload.begin() + 19 + 6, payload.begin() + 71, u.file.begin());
                std::fill(u.file.begin() + 46, u.file.end(), 0xEE);
            }
        }
    }
    for (const auto& r : replies) Send(r);
}

void FrameSim::Run(std::stop_token stop, std::chrono::milliseconds arpPeriod) {
    auto nextArp = std::chrono::steady_clock::now();
    auto nextFrame = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextArp) {
            for (const auto& u : K1oUnits()) Send(shared::BuildArpFrame(K1oMac(u.number), u.ip, u.ip, false));
            nextArp = now + arpPeriod;
        }
        while (played_ < frames_.size() && std::chrono::steady_clock::now() >= nextFrame) {
            Send(frames_[played_]);
            ++played_;
            nextFrame += gap_;
        }
        auto until = nextArp;
        if (played_ < frames_.size()) until = std::min(until, nextFrame);
        for (const auto& peer : peers_) {
            FramePeer::Frames due;
            until = std::min(until, peer->Due(std::chrono::steady_clock::now(), due));
            for (const auto& d : due) Send(d);
        }
        const auto wait = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        platform::CapturedFrame frame;
        const auto r = link_->Next(frame, std::max(wait, std::chrono::milliseconds(1)), stop);
        if (r == platform::NextResult::kFrame) Received(frame.bytes);
        else if (r == platform::NextResult::kError || r == platform::NextResult::kEnd) return;
    }
}

}  // namespace sim
