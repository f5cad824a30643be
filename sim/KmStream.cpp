#include "sim/KmStream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shared/Text.h"
#include "sim/LineAudio.h"

namespace sim {
namespace {

constexpr double kFrameSeconds = 256.0 / 8000.0;

std::size_t SamplesOf(long long ms) {
    return static_cast<std::size_t>(ms * 8);
}

// One period of the ringing voltage as the unit samples it: 25 Hz, far
// from the zero line on both sides.
std::vector<std::uint8_t> RingWave() {
    std::vector<std::uint8_t> w(320);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = i < 160 ? 216 : 40;
    return w;
}

std::vector<std::uint8_t> Tone(int hz) {
    std::vector<std::uint8_t> w(8000);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = LineSample(static_cast<int>(
            std::lround(6000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000.0 + 0.3))));
    return w;
}

}  // namespace

bool ParseKmScript(const std::vector<std::string>& words, std::vector<KmPart>& parts, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    auto ms = [&](std::size_t i, long long& out) {
        return i < words.size() && shared::ParseInt(words[i], out) && out >= 0 && out <= 24LL * 3600 * 1000;
    };
    for (std::size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        long long a = 0, b = 0;
        if (w == "ring" || w == "quiet" || w == "hangup") {
            if (!ms(i + 1, a)) return fail(w + " takes the ms");
            KmPart p{w != "hangup", SamplesOf(a), {}};
            if (w == "ring") p.audio = RingWave();
            parts.push_back(std::move(p));
            i += 2;
        } else if (w == "callerid") {
            if (i + 2 >= words.size() || (words[i + 1] != "bell" && words[i + 1] != "v23"))
                return fail("callerid takes bell or v23 and the number");
            auto burst = CallerIdBurst(
                words[i + 1] == "bell" ? CallerIdStandard::Bell202 : CallerIdStandard::V23, words[i + 2]);
            parts.push_back({true, burst.size(), std::move(burst)});
            i += 3;
        } else if (w == "dial") {
            if (i + 1 >= words.size()) return fail("dial takes the digits");
            auto tones = DtmfDigits(words[i + 1], -3, 100, 100);
            parts.push_back({true, tones.size(), std::move(tones)});
            i += 2;
        } else if (w == "talk") {
            if (!ms(i + 1, a)) return fail("talk takes the ms");
            b = 800;
            std::size_t used = 2;
            if (i + 2 < words.size() && shared::ParseInt(words[i + 2], b)) {
                if (b < 1 || b > 3999) return fail("not a tone: " + words[i + 2]);
                used = 3;
            }
            parts.push_back({true, SamplesOf(a), Tone(static_cast<int>(b))});
            i += used;
        } else if (w == "noise") {
            if (!ms(i + 1, a) || i + 2 >= words.size() || !shared::ParseInt(words[i + 2], b) || b < 0 ||
                b > 127)
                return fail("noise takes the ms and the amplitude");
            std::vector<std::uint8_t> n(8000, kLineZero);
            AddNoise(n, static_cast<int>(b), static_cast<std::uint32_t>(a + 1));
            parts.push_back({true, SamplesOf(a), std::move(n)});
            i += 3;
        } else {
            return fail("a KM line takes ring, quiet, callerid, dial, talk, noise and hangup, not " + w);
        }
    }
    return true;
}

bool ParseKmLineStep(const std::vector<std::string>& words, std::string_view family, int& line,
                     std::vector<KmPart>& parts, std::string* error) {
    long long number = 0;
    if (words.size() < 2 || words[0] != "line" || !shared::ParseInt(words[1], number) || number < 1 || number > 4) {
        if (error) *error = "a " + std::string(family) + " unit takes: line <1-4> <part>...";
        return false;
    }
    if (!ParseKmScript(std::vector<std::string>(words.begin() + 2, words.end()), parts, error)) return false;
    line = static_cast<int>(number);
    return true;
}

std::vector<std::string> KmScriptWords(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const auto sp = text.find(' ', at);
        const auto end = sp == std::string_view::npos ? text.size() : sp;
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

void KmStream::Script(int line, std::vector<KmPart> parts) {
    if (line < 1 || line > 4) return;
    Line& l = lines_[static_cast<std::size_t>(line - 1)];
    l.parts = std::move(parts);
    l.part = 0;
    l.pos = 0;
}

const std::vector<std::uint8_t>& KmStream::Sent(int line) const {
    static const std::vector<std::uint8_t> none;
    return line < 1 || line > 4 ? none : lines_[static_cast<std::size_t>(line - 1)].sent;
}

bool KmStream::Done() const {
    return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.part >= l.parts.size(); });
}

bool KmStream::Active(const Line& l) const {
    return l.part < l.parts.size() && l.parts[l.part].active;
}

std::uint8_t KmStream::NextSample(Line& l) {
    std::uint8_t s = kLineZero;
    if (l.part < l.parts.size()) {
        const KmPart& p = l.parts[l.part];
        if (!p.audio.empty()) s = p.audio[l.pos % p.audio.size()];
    }
    return std::min(s, kLoudestLineSample);
}

void KmStream::NextFrame() {
    frame_.clear();
    std::uint8_t state = 0;
    for (int k = 0; k < 4; ++k)
        if (Active(lines_[static_cast<std::size_t>(k)])) state = static_cast<std::uint8_t>(state | 1 << k);
    frame_.push_back(kMark);
    frame_.push_back(state);
    for (std::size_t j = 0; j < kFrameSamples; ++j) {
        for (int k = 3; k >= 0; --k) {
            Line& l = lines_[static_cast<std::size_t>(k)];
            if (state & (1 << k)) {
                const std::uint8_t s = NextSample(l);
                frame_.push_back(s);
                if (keepSent_) l.sent.push_back(s);
            }
            // Every line's script moves on by one sample time.
            if (l.part < l.parts.size() && ++l.pos >= l.parts[l.part].samples) {
                ++l.part;
                l.pos = 0;
            }
        }
    }
    framePos_ = 0;
    ++frames_;
}

double KmStream::BytesPerSecond() const {
    const std::size_t bytes = frame_.empty() ? 2 : frame_.size();
    return static_cast<double>(bytes) / kFrameSeconds;
}

void KmStream::Fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (framePos_ >= frame_.size()) NextFrame();
        const std::size_t n = std::min(out.size() - done, frame_.size() - framePos_);
        std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(framePos_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        framePos_ += n;
        done += n;
    }
}

void KmUnitStream::Produce(std::size_t n, std::vector<std::uint8_t>& out) {
    AppendFilled(stream_, n, out);
}

bool KmUnitStream::Command(const std::vector<std::string>& words, std::string* error) {
    int line = 0;
    std::vector<KmPart> parts;
    if (!ParseKmLineStep(words, "KM", line, parts, error)) return false;
    stream_.Script(line, std::move(parts));
    return true;
}

std::unique_ptr<UnitStream> MakeKmStream(const UnitSpec&) {
    return std::make_unique<KmUnitStream>();
}

}  // namespace sim
