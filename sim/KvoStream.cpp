#include "sim/KvoStream.h"

#include <algorithm>
#include <charconv>

namespace sim {
namespace {

// While only single packets are due, they leave at this pace.
constexpr double kPacketPace = 20000;
// An idle unit: practically nothing (0 would mean "as fast as it is read";
// the server's waits must still fit its clock). What little it sends are
// empty packets.
constexpr double kIdlePace = 1e-3;
constexpr std::size_t kTicksPerSecond = 50;

void PutU16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    PutU16(v, static_cast<std::uint16_t>(x >> 16));
    PutU16(v, static_cast<std::uint16_t>(x));
}

std::size_t PayloadOf(std::uint8_t type) { return type == 18 ? 20 : 160; }

bool Number(const std::string& s, unsigned long max, unsigned long& v) {
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    v = std::stoul(s);
    return v <= max;
}

}  // namespace

KvoStream::KvoStream() {
    // The tail of a packet sent before the reader came.
    const std::vector<std::uint8_t> tail(40, 0x33);
    AddPacket(tail);
}

std::vector<std::uint8_t> KvoStream::Packet(std::uint16_t portA, std::uint16_t portB, std::uint32_t ipA,
                                            std::uint32_t ipB, const std::vector<std::uint8_t>& udpPayload) {
    std::vector<std::uint8_t> p = {0x45, 0x00};
    PutU16(p, portA);
    PutU16(p, portB);
    PutU16(p, static_cast<std::uint16_t>(8 + udpPayload.size()));
    PutU16(p, 0);
    p.insert(p.end(), udpPayload.begin(), udpPayload.end());
    PutU32(p, ipA);
    PutU32(p, ipB);
    return p;
}

std::vector<std::uint8_t> KvoStream::RtpPacket(const KvoCall& call, bool reverse, std::uint16_t sequence) {
    std::vector<std::uint8_t> rtp = {0x80, call.payloadType};
    PutU16(rtp, sequence);
    PutU32(rtp, static_cast<std::uint32_t>(sequence) * 160);
    PutU32(rtp, reverse ? 0x2222 : 0x1111);
    rtp.insert(rtp.end(), PayloadOf(call.payloadType), reverse ? kRightByte : kLeftByte);
    return reverse ? Packet(call.portB, call.portA, call.ipB, call.ipA, rtp)
                   : Packet(call.portA, call.portB, call.ipA, call.ipB, rtp);
}

std::vector<std::uint8_t> KvoStream::SipInvite(const KvoCall& call) {
    const std::string text = "INVITE sip:" + call.to + "@10.0.0.2 SIP/2.0\r\n" +
                             "From: <sip:" + call.from + "@10.0.0.1>;tag=1\r\n" +
                             "To: <sip:" + call.to + "@10.0.0.2>\r\n" +
                             "Call-ID: kvo-" + std::to_string(call.portA) + "\r\n" +
                             "Content-Type: application/sdp\r\n\r\n" +
                             "v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio " + std::to_string(call.portA) +
                             " RTP/AVP " + std::to_string(call.payloadType) + "\r\n";
    return Packet(5060, 5060, call.ipA, call.ipB, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void KvoStream::AddPacket(const std::vector<std::uint8_t>& packet) {
    // An empty packet's separator begun while idle is finished first.
    for (; fill_ != 0; fill_ = (fill_ + 1) % 5) queue_.push_back(kSeparator[fill_]);
    queue_.insert(queue_.end(), packet.begin(), packet.end());
    queue_.insert(queue_.end(), std::begin(kSeparator), std::end(kSeparator));
}

void KvoStream::AddCall(KvoCall call) {
    if (!call.from.empty() || !call.to.empty()) AddPacket(SipInvite(call));
    calls_.push_back(std::move(call));
}

void KvoStream::Tick() {
    ++sequence_;
    for (auto& call : calls_) {
        AddPacket(RtpPacket(call, false, sequence_));
        AddPacket(RtpPacket(call, true, sequence_));
        --call.ticks;
    }
    std::erase_if(calls_, [](const KvoCall& c) { return c.ticks == 0; });
}

void KvoStream::Produce(std::size_t n, std::vector<std::uint8_t>& out) {
    while (queue_.size() < n && !calls_.empty()) Tick();
    const std::size_t k = std::min(n, queue_.size());
    out.insert(out.end(), queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(k));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(k));
    // Bytes asked of an idle unit: empty packets, which leave nothing due.
    for (std::size_t i = k; i < n; ++i, fill_ = (fill_ + 1) % 5) out.push_back(kSeparator[fill_]);
}

double KvoStream::BytesPerSecond() const {
    double rate = 0;
    for (const auto& call : calls_)
        rate += 2.0 * kTicksPerSecond * static_cast<double>(PayloadOf(call.payloadType) + 12 + 18 + 5);
    if (rate == 0 && !queue_.empty()) rate = kPacketPace;
    return rate > 0 ? rate : kIdlePace;
}

bool KvoStream::Command(const std::vector<std::string>& words, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (words.size() == 2 && words[0] == "raw") {
        const std::string& hex = words[1];
        if (hex.empty() || hex.size() % 2) return fail("raw takes an even number of hex digits");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            std::uint8_t b = 0;
            const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, b, 16);
            if (ec != std::errc() || end != hex.data() + i + 2) return fail("raw takes hex digits");
            bytes.push_back(b);
        }
        AddPacket(bytes);
        return true;
    }
    if (words.size() >= 3 && words[0] == "call") {
        KvoCall call;
        if (words[1] == "alaw")
            call.payloadType = 8;
        else if (words[1] == "ulaw")
            call.payloadType = 0;
        else if (words[1] == "g729")
            call.payloadType = 18;
        else
            return fail("call takes alaw, ulaw or g729");
        unsigned long seconds = 0;
        if (!Number(words[2], 3600, seconds) || seconds == 0) return fail("call takes 1..3600 seconds");
        call.ticks = seconds * kTicksPerSecond;
        const auto k = static_cast<std::uint32_t>(callsMade_++ % 250 + 1);
        call.ipA = 0x0A000100u | k;  // 10.0.1.k
        call.ipB = 0x0A000200u | k;  // 10.0.2.k
        call.portA = static_cast<std::uint16_t>(8000 + 2 * k);
        call.portB = static_cast<std::uint16_t>(9000 + 2 * k);
        for (std::size_t i = 3; i < words.size(); ++i) {
            if ((words[i] == "from" || words[i] == "to") && i + 1 < words.size()) {
                (words[i] == "from" ? call.from : call.to) = words[i + 1];
                ++i;
            } else if (words[i] == "ports" && i + 2 < words.size()) {
                unsigned long a = 0, b = 0;
                if (!Number(words[i + 1], 65535, a) || !Number(words[i + 2], 65535, b) || !a || !b)
                    return fail("ports takes two ports 1..65535");
                call.portA = static_cast<std::uint16_t>(a);
                call.portB = static_cast<std::uint16_t>(b);
                i += 2;
            } else {
                return fail("call: unknown word " + words[i]);
            }
        }
        AddCall(std::move(call));
        return true;
    }
    return fail("a KVO unit takes call or raw");
}

std::unique_ptr<UnitStream> MakeKvoStream(const UnitSpec&) { return std::make_unique<KvoStream>(); }

}  // namespace sim
