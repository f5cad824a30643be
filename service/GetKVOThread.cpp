#include "service/GetKVOThread.h"

#include <algorithm>

#include "platform/TextLog.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"
#include "shared/Bytes.h"
#include "shared/ConfigAnswer.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/KvoParamBlock.h"

namespace service {
namespace {

constexpr std::uint8_t kSeparator[] = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};
constexpr std::size_t kLeadBytes = 8;          // 00 01 .. 07 before the block in a command
constexpr std::size_t kSentCommand = kLeadBytes + shared::KvoParamBlock::kHeadSize;  // 53
constexpr std::size_t kLongPacket = 40;        // the port tests need more than this
constexpr std::size_t kSipFirstAt = 11, kMessageAt = 10, kRtpPayloadAt = 22;

// A big-endian 16-bit value at `at`; nullopt past the end.
std::optional<std::uint16_t> U16At(std::span<const std::uint8_t> p, std::size_t at) {
    shared::ByteReader r(p);
    r.Skip(at);
    const auto v = r.U16BE();
    if (!r.Ok()) return std::nullopt;
    return v;
}

bool IsSipPort(std::uint16_t v) { return v >= 5060 && v <= 5062; }

}  // namespace

void KvoDeframer::Feed(std::span<const std::uint8_t> bytes, const Sink& sink) {
    for (const std::uint8_t b : bytes) {
        if ((state_ == 1 || state_ == 3) && b == 0xFF) {
            ++state_;
            continue;
        }
        if ((state_ == 0 || state_ == 2 || state_ == 4) && b == 0x0A) {
            if (++state_ < 5) continue;
            state_ = 0;
            if (dropNext_)
                dropNext_ = false;
            else if (packet_.size() >= kMinPacket)
                sink(packet_);
            packet_.clear();
            continue;
        }
        // The separator bytes matched so far were data; the byte that broke
        // the match is not tried as the start of a separator.
        for (int i = 0; i < state_; ++i) Append(kSeparator[i]);
        Append(b);
        state_ = 0;
    }
}

KvoPacketKind ClassifyKvoPacket(std::span<const std::uint8_t> p) {
    KvoPacketKind k;
    for (std::size_t at = 3; at <= 8; ++at) {
        const auto v = U16At(p, at);
        if (v && IsSipPort(*v)) {
            k.kind = KvoPacketKind::Kind::Signalling;
            k.protocol = SignallingProtocol::Sip;
            k.messageAt = kSipFirstAt;
            if (p.size() < kSipFirstAt) k.kind = KvoPacketKind::Kind::Ignored;
            return k;
        }
    }
    const auto portA = U16At(p, 2), portB = U16At(p, 4);
    if (!portA || !portB) return k;
    if (p.size() > kLongPacket)
        if (const auto protocol = SignallingOfPorts(*portA, *portB)) {
            k.kind = KvoPacketKind::Kind::Signalling;
            k.protocol = *protocol;
            k.messageAt = kMessageAt;
            return k;
        }
    shared::ByteReader r(p);
    r.Skip(7);
    const std::uint8_t udpLengthLow = r.U8();
    r.Skip(2);
    const std::uint8_t version = r.U8();
    const std::uint8_t type = r.U8();
    // The whole byte: a packet with the marker bit set is not taken.
    if (!r.Ok() || version != 0x80 || (type != 0 && type != 8 && type != 18)) return k;
    const std::size_t length = static_cast<std::uint8_t>(udpLengthLow - 20);
    r.Skip(kRtpPayloadAt - r.Position());
    const std::size_t payloadAt = r.Position();
    r.Skip(length);
    const std::uint32_t ipA = static_cast<std::uint32_t>(r.U16BE()) << 16 | r.U16BE();
    const std::uint32_t ipB = static_cast<std::uint32_t>(r.U16BE()) << 16 | r.U16BE();
    if (!r.Ok()) return k;  // cut before its last address byte: not recorded
    k.kind = KvoPacketKind::Kind::Rtp;
    k.portA = *portA;
    k.portB = *portB;
    k.ipA = ipA;
    k.ipB = ipB;
    k.payloadType = type;
    k.payload = p.subspan(payloadAt, length);
    return k;
}

void KvoStreamReader::Feed(std::span<const std::uint8_t> bytes) {
    deframer.Feed(bytes, [this](std::span<const std::uint8_t> packet) { ParsePacket(packet); });
}

void KvoStreamReader::ParsePacket(std::span<const std::uint8_t> packet) {
    const KvoPacketKind k = ClassifyKvoPacket(packet);
    switch (k.kind) {
        case KvoPacketKind::Kind::Signalling:
            hub_.FeedSignalling(k.protocol, packet.subspan(k.messageAt));
            break;
        case KvoPacketKind::Kind::Rtp:
            hub_.FeedRtp(source_, {serial_, k.portA, k.portB, k.ipA, k.ipB, k.payload, k.payloadType});
            break;
        case KvoPacketKind::Kind::Ignored:
            break;
    }
}

ConfigFamily KvoConfigFamily() {
    ConfigFamily f;
    f.query.assign(shared::kKvoConfigQuery.begin(), shared::kKvoConfigQuery.end());
    f.readSize = 40000;
    f.answerSpan = shared::kAnswerMarker.size() + shared::kKvoAnswerBytes + 8;
    f.form = shared::SettingsForm::Kvo;
    f.findAnswer = [](std::span<const std::uint8_t> bytes,
                      const std::vector<std::uint8_t>*) -> std::optional<std::vector<std::uint8_t>> {
        const auto at = shared::FindKvoConfigAnswer(bytes);
        if (!at) return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(*at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(*at + shared::kKvoAnswerBytes));
    };
    f.fileOfAnswer = [](std::span<const std::uint8_t> answer) { return shared::KvoSettingsFileOfAnswer(answer); };
    f.commandToSend = [](std::vector<std::uint8_t>& command) -> std::optional<std::vector<std::uint8_t>> {
        if (command.size() < kSentCommand) return std::nullopt;
        return std::vector<std::uint8_t>(command.begin(), command.begin() + kSentCommand);
    };
    f.fileOfEchoedAnswer = [](std::span<const std::uint8_t> answer,
                              const std::vector<std::uint8_t>& command) -> std::optional<std::vector<std::uint8_t>> {
        constexpr std::size_t n = shared::KvoParamBlock::kComparedSize;
        if (answer.size() < n || command.size() < kLeadBytes + n ||
            !std::equal(answer.begin(), answer.begin() + n, command.begin() + kLeadBytes))
            return std::nullopt;
        return shared::KvoSettingsFileOfAnswer(answer);
    };
    f.deleteWithoutAnswer = true;
    f.registerByMac = true;
    return f;
}

void GetKVOThread::Execute(UsbReader& reader, std::stop_token stop) {
    TForm1& hub = reader.hub;
    // From now on this reader keeps the unit's on-line mark, not the
    // Ethernet presence watch.
    hub.UnwatchDevice(reader.serial);
    KvoStreamReader stream(hub, reader.serial);
    std::uint8_t mode = 0;  // the unit's transfer mode as last stored
    ConfigFamily family = KvoConfigFamily();
    // What the unit sent while its answer was awaited is part of its stream.
    family.streamBytes = [&](std::span<const std::uint8_t> bytes) {
        if (mode != 2) stream.Feed(bytes);
    };
    ConfigExchange exchange(reader, std::move(family));
    reader.requests.Offer(ConfigRequests::Kind::Read);  // every reader begins with a read-back

    std::vector<std::uint8_t> block;
    while (!stop.stop_requested()) {
        mode = exchange.transferMode;
        exchange.RunIfPending(stop);
        mode = exchange.transferMode;
        const auto status = reader.Read(block, kBlockSize);
        if (status != platform::UsbStatus::Ok) {
            reader.requests.Close();
            hub.clock.SleepFor(kLossPauseMs, stop);
            reader.CloseUnit();
            reader.WriteLog("Ошибка передачи данных.");
            hub.MarkDevice(reader.serial, true);
            if (exchange.transferMode == 2) hub.WatchMacDevice(reader.serial);
            return;
        }
        reader.zeroRead = block.empty();
        // No byte: an idle unit (see the header). In Ethernet mode the
        // unit's USB bytes are not recorded.
        if (!block.empty() && exchange.transferMode != 2) stream.Feed(block);
    }
}

}  // namespace service
