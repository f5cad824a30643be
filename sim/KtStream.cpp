#include "sim/KtStream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/acm/G711.h"
#include "shared/Text.h"

namespace sim {
namespace {

constexpr std::uint8_t kIdleCode = KtStream::kIdle;

// The unit never sends the switch byte as a sample.
std::uint8_t Sample(std::uint8_t b) {
    return b == 0xFF ? 0xFE : b;
}

}  // namespace

int KtStream::IndexOfCode(int code) {
    const int port = code / 10, channel = code % 10;
    if (port < 1 || port > 4 || channel < 1 || channel > 2) return -1;
    return 2 * (port - 1) + channel - 1;
}

void KtStream::Script(int channelCode, std::vector<KtPart> parts) {
    const int k = IndexOfCode(channelCode);
    if (k < 0) return;
    Channel& ch = channels_[static_cast<std::size_t>(k)];
    ch.parts = std::move(parts);
    ch.part = 0;
    ch.pair = 0;
}

const std::vector<std::uint8_t>& KtStream::Sent(int channelCode) const {
    static const std::vector<std::uint8_t> none;
    const int k = IndexOfCode(channelCode);
    return k < 0 ? none : channels_[static_cast<std::size_t>(k)].sent;
}

bool KtStream::Done() const {
    return std::all_of(channels_.begin(), channels_.end(),
                       [](const Channel& ch) { return ch.part >= ch.parts.size(); });
}

void KtStream::NextFrame() {
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        Channel& ch = channels_[k];
        while (ch.part < ch.parts.size() && ch.pair >= ch.parts[ch.part].pairs) {
            ++ch.part;
            ch.pair = 0;
        }
        std::uint8_t left = kIdle, right = kIdle;
        if (ch.part < ch.parts.size()) {
            const KtPart& p = ch.parts[ch.part];
            if (!p.left.empty()) left = Sample(p.left[ch.pair % p.left.size()]);
            if (!p.right.empty()) right = Sample(p.right[ch.pair % p.right.size()]);
            ++ch.pair;
        }
        if (keepSent_) ch.sent.insert(ch.sent.end(), {left, right});
        // Port k/2: 0xFF, port, channel 1 pair, channel 2 pair.
        const std::size_t at = (k / 2) * 6;
        frame_[at] = 0xFF;
        frame_[at + 1] = static_cast<std::uint8_t>(k / 2);
        frame_[at + 2 + (k % 2) * 2] = left;
        frame_[at + 3 + (k % 2) * 2] = right;
    }
    framePos_ = 0;
    ++frames_;
}

void KtStream::Fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (framePos_ == kFrameBytes) NextFrame();
        const std::size_t n = std::min(out.size() - done, kFrameBytes - framePos_);
        std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(framePos_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        framePos_ += n;
        done += n;
    }
}

std::vector<std::uint8_t> KtTone(int hz) {
    std::vector<std::uint8_t> bytes(8000);
    // A quarter of full scale, phase-shifted off the zero crossings.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const double x = 8000.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000.0 + 0.3);
        const std::uint8_t code =
            platform::acm::g711::LinearToALaw(static_cast<std::int16_t>(std::lround(x)));
        bytes[i] = code == kIdleCode ? static_cast<std::uint8_t>(kIdleCode - 1) : Sample(code);
    }
    return bytes;
}

void KtUnitStream::Produce(std::size_t n, std::vector<std::uint8_t>& out) {
    AppendFilled(stream_, n, out);
}

bool KtUnitStream::Command(const std::vector<std::string>& words, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (words.empty() || words[0] != "call")
        return fail("a KT unit takes: call <channel code> <ms> [<left hz> [<right hz>]]");
    if (words.size() < 3 || words.size() > 5)
        return fail("call takes a channel code, the ms and up to two tones");
    long long code = 0, ms = 0, left = 1000, right = 800;
    if (!shared::ParseInt(words[1], code) || KtStream::IndexOfCode(static_cast<int>(code)) < 0)
        return fail("no KT channel " + words[1]);
    if (!shared::ParseInt(words[2], ms) || ms < 0 || ms > 24LL * 3600 * 1000)
        return fail("not a duration: " + words[2]);
    if (words.size() > 3 && (!shared::ParseInt(words[3], left) || left < 1 || left > 3999))
        return fail("not a tone: " + words[3]);
    if (words.size() > 4 && (!shared::ParseInt(words[4], right) || right < 1 || right > 3999))
        return fail("not a tone: " + words[4]);
    const auto pairs = static_cast<std::size_t>(ms * 8);
    stream_.Script(static_cast<int>(code),
                   {KtPart::Voice(pairs, KtTone(static_cast<int>(left)), KtTone(static_cast<int>(right)))});
    return true;
}

std::unique_ptr<UnitStream> MakeKtStream(const UnitSpec&) {
    return std::make_unique<KtUnitStream>();
}

}  // namespace sim
