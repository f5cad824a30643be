#include "sim/E1Stream.h"

#include <algorithm>

#include "shared/Text.h"
#include "sim/KtStream.h"

namespace sim {
namespace {

std::uint8_t Sample(std::uint8_t b) { return b == 0xFF ? 0xFE : b; }

}  // namespace

void E1Stream::SetPattern(std::uint8_t first, std::uint8_t second) { idle_ = {first, second}; }

void E1Stream::Script(int channel, std::vector<E1Part> parts) {
    if (channel < 1 || channel > kChannels) return;
    Channel& ch = channels_[static_cast<std::size_t>(channel - 1)];
    ch.parts = std::move(parts);
    ch.part = 0;
    ch.frame = 0;
}

const std::vector<std::uint8_t>& E1Stream::Sent(int channel) const {
    static const std::vector<std::uint8_t> none;
    return channel < 1 || channel > kChannels ? none : channels_[static_cast<std::size_t>(channel - 1)].sent;
}

bool E1Stream::Done() const {
    // A channel is done when its last part has sent all its frames.
    return std::all_of(channels_.begin(), channels_.end(), [](const Channel& ch) {
        return ch.part >= ch.parts.size() || (ch.part + 1 == ch.parts.size() && ch.frame >= ch.parts.back().frames);
    });
}

void E1Stream::NextFrame() {
    frame_[0] = glitches_ > 0 ? 0xFF : 0x00;
    if (glitches_ > 0) --glitches_;
    frame_[1] = 0x00;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& ch = channels_[c];
        while (ch.part < ch.parts.size() && ch.frame >= ch.parts[ch.part].frames) {
            ++ch.part;
            ch.frame = 0;
        }
        std::uint8_t left = idle_[0], right = idle_[1];
        if (ch.part < ch.parts.size()) {
            const E1Part& p = ch.parts[ch.part];
            if (!p.left.empty()) left = Sample(p.left[ch.frame % p.left.size()]);
            if (!p.right.empty()) right = Sample(p.right[ch.frame % p.right.size()]);
            ++ch.frame;
        }
        if (keepSent_ && signal_) ch.sent.insert(ch.sent.end(), {left, right});
        frame_[2 + 2 * c] = left;
        frame_[3 + 2 * c] = right;
    }
    frame_[62] = frame_[63] = 0xFF;
    if (!signal_) frame_.fill(0);
    framePos_ = 0;
    ++frames_;
}

void E1Stream::Fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (framePos_ == kFrameBytes) NextFrame();
        if (skip_ > 0) {
            const std::size_t n = std::min(skip_, kFrameBytes - framePos_);
            framePos_ += n;
            skip_ -= n;
            continue;
        }
        const std::size_t n = std::min(out.size() - done, kFrameBytes - framePos_);
        std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(framePos_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        framePos_ += n;
        done += n;
    }
}

std::vector<std::uint8_t> E1Tone(int hz, std::uint8_t avoid) {
    auto bytes = KtTone(hz);  // never 0xFF
    const std::uint8_t stand = (avoid ^ 1) == 0xFF ? 0xFD : static_cast<std::uint8_t>(avoid ^ 1);
    for (auto& b : bytes)
        if (b == avoid) b = stand;
    return bytes;
}

void E1UnitStream::Produce(std::size_t n, std::vector<std::uint8_t>& out) {
    AppendFilled(stream_, n, out);
}

bool E1UnitStream::Command(const std::vector<std::string>& words, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    auto count = [&](std::size_t at, long long& v) {
        v = 1;
        return words.size() <= at || (shared::ParseInt(words[at], v) && v >= 0 && v <= 1000000);
    };
    const std::string what = words.empty() ? std::string() : words[0];
    if (what == "pattern") {
        long long a = 0, b = 0;
        if (words.size() != 3 || !shared::ParseInt(words[1], a) || !shared::ParseInt(words[2], b) || a < 0 ||
            a > 255 || b < 0 || b > 255)
            return fail("pattern takes two bytes 0..255");
        stream_.SetPattern(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
        return true;
    }
    if (what == "signal") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) return fail("signal takes on or off");
        stream_.Signal(words[1] == "on");
        return true;
    }
    if (what == "slip" || what == "glitch") {
        long long n = 1;
        if (words.size() > 2 || !count(1, n)) return fail(what + " takes a count");
        if (what == "slip")
            stream_.Slip(static_cast<std::size_t>(n));
        else
            stream_.Glitch(static_cast<std::size_t>(n));
        return true;
    }
    if (what != "call")
        return fail("an E1 unit takes: pattern, call <channel> <ms> [<left hz> [<right hz>]], signal, slip, glitch");
    if (words.size() < 3 || words.size() > 5) return fail("call takes a channel, the ms and up to two tones");
    long long channel = 0, ms = 0, left = 1000, right = 800;
    if (!shared::ParseInt(words[1], channel) || channel < 1 || channel > E1Stream::kChannels)
        return fail("no E1 channel " + words[1]);
    if (!shared::ParseInt(words[2], ms) || ms < 0 || ms > 24LL * 3600 * 1000) return fail("not a duration: " + words[2]);
    if (words.size() > 3 && (!shared::ParseInt(words[3], left) || left < 1 || left > 3999))
        return fail("not a tone: " + words[3]);
    if (words.size() > 4 && (!shared::ParseInt(words[4], right) || right < 1 || right > 3999))
        return fail("not a tone: " + words[4]);
    stream_.Script(static_cast<int>(channel),
                   {E1Part{static_cast<std::size_t>(ms * 8), E1Tone(static_cast<int>(left), stream_.PatternFirst()),
                           E1Tone(static_cast<int>(right), stream_.PatternSecond())}});
    return true;
}

std::unique_ptr<UnitStream> MakeE1Stream(const UnitSpec&) { return std::make_unique<E1UnitStream>(); }

}  // namespace sim
