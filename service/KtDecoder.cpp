#include "service/KtDecoder.h"

#include <algorithm>

#include "service/StagingRing.h"

namespace service {
namespace {

constexpr std::uint8_t kSwitch = 0xFF;
constexpr std::uint8_t kIdleByte = 0xD5;
// A counter this close to the top goes straight to it; one this close to 0
// goes straight to 0.
constexpr std::int32_t kIdleSnap = 65526;
constexpr std::int32_t kVoiceSnap = 2001;

}  // namespace

KtDecoder::KtDecoder(KtSteps steps, KtCallFiles& files, LogFn log)
    : steps_(steps), files_(files), log_(std::move(log)) {
    for (auto& ch : channels_) ch.ring = std::make_unique<std::uint8_t[]>(kRingSize);
}

KtDecoder::ChannelView KtDecoder::Channel(int k) const {
    const ChannelState& ch = channels_[static_cast<std::size_t>(k)];
    return {ch.recording, {ch.idleCount[0], ch.idleCount[1]}, ch.recordedBytes, ch.channelFile};
}

void KtDecoder::HandleBlock(std::span<const std::uint8_t> block) {
    const std::uint8_t* b = block.data();
    const std::size_t n = block.size();
    std::size_t i = 0;
    if (n > 0 && switchPending_) {
        // The port byte of a switch that ended the previous block.
        switchPending_ = false;
        CompleteGroup();
        currentPort_ = b[0] + 1;
        i = 1;
    }
    while (i < n) {
        // The sample bytes up to the next switch (or the block's end).
        std::size_t j = i;
        while (j < n && b[j] != kSwitch) ++j;
        if (j > i) TakeSamples(b + i, j - i);
        if (j == n) break;
        CompleteGroup();
        if (j + 1 == n) {
            switchPending_ = true;
            break;
        }
        currentPort_ = b[j + 1] + 1;
        i = j + 2;
    }
}

void KtDecoder::TakeSamples(const std::uint8_t* bytes, std::size_t count) {
    // Sample bytes while no valid port is selected are ignored.
    if (currentPort_ < 1 || currentPort_ > kPorts) return;
    // Byte by byte, a group takes up to four bytes and a fifth empties it, so
    // the fill runs through 0, 1, 2, 3, 4, 0, ... and the group holds the
    // last bytes of the run.
    const std::size_t total = static_cast<std::size_t>(groupFill_) + count;
    const std::size_t fill = total < 5 ? total : total % 5;
    // The group's bytes: all of the run when no fifth byte came, else the
    // bytes after the last one that emptied it.
    const std::size_t from = total < 5 ? static_cast<std::size_t>(groupFill_) : 0;
    const std::uint8_t* src = bytes + (count - (fill - from));
    for (std::size_t i = from; i < fill; ++i) groupBytes_[i] = *src++;
    groupFill_ = static_cast<int>(fill);
}

void KtDecoder::CompleteGroup() {
    // Only the current port's group fills between two switches; a group of
    // fewer than four bytes is dropped.
    if (groupFill_ == 4) ProcessGroup(currentPort_, groupBytes_.data());
    groupFill_ = 0;
}

void KtDecoder::ProcessGroup(int port, const std::uint8_t* group) {
    const int first = 2 * (port - 1);
    ProcessPair(port, first, group[0], group[1]);
    ProcessPair(port, first + 1, group[2], group[3]);
}

void KtDecoder::UpdateCounter(std::int32_t& counter, std::uint8_t byte) const {
    if (byte == kIdleByte) {
        if (counter != kIdleTop) counter = counter > kIdleSnap ? kIdleTop : counter + steps_.idleStep;
    } else {
        if (counter != 0) counter = counter < kVoiceSnap ? 0 : counter - steps_.voiceStep;
    }
}

void KtDecoder::ProcessPair(int port, int k, std::uint8_t left, std::uint8_t right) {
    ChannelState& ch = channels_[static_cast<std::size_t>(k)];
    const bool idleLeft = left == kIdleByte, idleRight = right == kIdleByte;
    if (!ch.recording && idleLeft && idleRight && ch.idleCount[0] == kIdleTop && ch.idleCount[1] == kIdleTop)
        return;  // an idle channel stays idle
    // A call in progress with both sides speaking keeps both counters at 0.
    if (!(ch.recording && !idleLeft && !idleRight && ch.idleCount[0] == 0 && ch.idleCount[1] == 0)) {
        UpdateCounter(ch.idleCount[0], left);
        UpdateCounter(ch.idleCount[1], right);
        if (ch.recording && (ch.idleCount[0] == kIdleTop || ch.idleCount[1] == kIdleTop)) EndCall(ch, k);
        if (!ch.recording && ch.idleCount[0] == 0 && ch.idleCount[1] == 0) StartCall(ch, k);
    }

    if (ch.recording) {
        if (ch.ringPos >= kRingSize) ch.ringPos = 0;
        ch.ring[ch.ringPos] = left;
        ch.ring[ch.ringPos + 1] = right;
        ch.ringPos += 2;
        ch.ringNew += 2;
        ch.recordedBytes += 2;
        if (ch.ringNew == kFlushBytes) FlushChannel(port - 1);
    }
}

void KtDecoder::StartCall(ChannelState& ch, int k) {
    using Result = KtCallFiles::Result;
    const Result r = files_.Begin(k, ch.channelFile);
    ch.fileMade = r == Result::Ok || r == Result::WriteFailed;
    if (r == Result::WriteFailed)
        log_("Ошибка дескриптора начала записи файла " + ch.channelFile);
    else if (!ch.fileMade)
        log_("Ошибка начала записи файла " + ch.channelFile);
    // Recording goes on without a file: its flushes report it each second.
    ch.recording = true;
}

KtCallFiles::Result KtDecoder::WriteNew(ChannelState& ch, int k) {
    const auto [first, second] = RingTail(ch.ring.get(), kRingSize, ch.ringPos, ch.ringNew);
    return files_.Append(k, first, second);
}

void KtDecoder::LogFlush(KtCallFiles::Result r, const ChannelState& ch) {
    using Result = KtCallFiles::Result;
    if (r == Result::WriteFailed)
        log_("Ошибка дескриптора записи файла " + ch.channelFile);
    else if (r != Result::Ok)
        log_("Ошибка записи файла " + ch.channelFile);
}

void KtDecoder::FlushChannel(int port) {
    for (int k = 2 * port; k < 2 * port + 2; ++k) {
        ChannelState& ch = channels_[static_cast<std::size_t>(k)];
        if (!ch.recording) continue;
        // A call whose file was not made writes nothing: the name may belong
        // to another file.
        LogFlush(ch.fileMade ? WriteNew(ch, k) : KtCallFiles::Result::CannotOpen, ch);
    }
    channels_[static_cast<std::size_t>(2 * port)].ringNew = 0;
    channels_[static_cast<std::size_t>(2 * port + 1)].ringNew = 0;
}

void KtDecoder::EndCall(ChannelState& ch, int k) {
    using Result = KtCallFiles::Result;
    if (ch.fileMade) {
        // Errors while writing are not reported at the end; a file that
        // cannot be opened is.
        const Result r = WriteNew(ch, k);
        if (r != Result::Ok && r != Result::WriteFailed) log_("Ошибка конца записи файла " + ch.channelFile);
        files_.End(k);
    } else {
        log_("Ошибка конца записи файла " + ch.channelFile);
    }
    ch.ringNew = 0;
    ch.recordedBytes = 0;
    ch.recording = false;
    ch.fileMade = false;
}

void KtDecoder::FlushAll() {
    for (int k = 0; k < kChannels; ++k) {
        ChannelState& ch = channels_[static_cast<std::size_t>(k)];
        if (!ch.recording || !ch.fileMade || ch.ringNew == 0) continue;
        LogFlush(WriteNew(ch, k), ch);
        ch.ringNew = 0;
    }
}

}  // namespace service
