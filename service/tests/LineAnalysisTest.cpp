// The analog line analysis fed directly: caller numbers in FSK and DTMF
// digits made by spandsp, ring bursts and the crossing level.
#include "service/LineAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "sim/LineAudio.h"

using service::LineAnalysis;
using service::RingInfo;
using sim::CallerIdStandard;

namespace {

std::vector<std::uint8_t> Quiet(std::size_t n) {
    return std::vector<std::uint8_t>(n, sim::kLineZero);
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A window as the line delivers it after the first ring: quiet, the burst,
// quiet again.
std::vector<std::uint8_t> CallerWindow(CallerIdStandard standard, const std::string& number, int noise) {
    auto w = Quiet(4000);
    Append(w, sim::CallerIdBurst(standard, number));
    Append(w, Quiet(8000));
    if (noise) sim::AddNoise(w, noise, 7);
    return w;
}

// Sine tones summed, as line samples.
std::vector<std::uint8_t> Tones(std::initializer_list<int> hz, std::size_t n, double amplitude = 50) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        for (int f : hz)
            v += amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 8000.0);
        out[i] = static_cast<std::uint8_t>(std::lround(128 + v));
    }
    return out;
}

// Runs the DTMF scan over `audio` in windows of 2000 samples (the last one
// filled with quiet) and returns the line's digits and how many digits the
// scan reported.
struct Scanned {
    std::string digits;
    int added = 0;
    bool over = false;
};
Scanned Scan(LineAnalysis& a, std::vector<std::uint8_t> audio) {
    auto line = std::make_unique<RingInfo>();
    audio.resize((audio.size() / LineAnalysis::kDtmfWindow + 1) * LineAnalysis::kDtmfWindow, sim::kLineZero);
    Scanned out;
    for (std::size_t at = 0; at < audio.size() && !out.over; at += LineAnalysis::kDtmfWindow) {
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), LineAnalysis::kDtmfWindow,
                    line->window.begin());
        bool added = false;
        out.over = a.ScanDtmf(*line, added);
        out.added += added;
    }
    out.digits = line->callNumber;
    return out;
}

}  // namespace

TEST(LineAnalysis, CallerNumbersOfBothStandardsAreDecoded) {
    struct Case {
        std::string number;
        std::string expected;  // 9 announced digits never qualify
    };
    const Case cases[] = {{"8495123", "8495123"},
                          {"8495123456", "8495123456"},
                          {"84951234567", "84951234567"},
                          {"849512345", ""}};
    for (auto standard : {CallerIdStandard::Bell202, CallerIdStandard::V23})
        for (int noise : {0, 2})
            for (const auto& c : cases) {
                LineAnalysis a;
                auto line = std::make_unique<RingInfo>();
                const auto w = CallerWindow(standard, c.number, noise);
                int clockStart = -1;
                EXPECT_TRUE(a.DecodeCallerNumber(*line, w, &clockStart));
                EXPECT_EQ(line->callNumber, c.expected)
                    << c.number << (standard == CallerIdStandard::V23 ? " V.23" : " Bell 202") << " noise "
                    << noise;
                // The bit clock starts inside the burst.
                EXPECT_GT(clockStart, 4000 + 4800);
                EXPECT_LT(clockStart, 4000 + 4800 + 8000);
            }
}

TEST(LineAnalysis, ALineWithANumberKeepsItAndNoiseGivesNone) {
    LineAnalysis a;
    auto line = std::make_unique<RingInfo>();
    line->callNumber = "201";
    EXPECT_FALSE(a.DecodeCallerNumber(*line, CallerWindow(CallerIdStandard::Bell202, "84951234567", 0)));
    EXPECT_EQ(line->callNumber, "201");

    // Noise throughout: no run, level 127, no start bit, an empty number.
    auto noise = Quiet(20000);
    sim::AddNoise(noise, 60, 3);
    line->callNumber.clear();
    int clockStart = -7;
    EXPECT_TRUE(a.DecodeCallerNumber(*line, noise, &clockStart));
    EXPECT_EQ(line->callNumber, "");
}

TEST(LineAnalysis, CrossingLevel) {
    auto noise = Quiet(10000);
    sim::AddNoise(noise, 60, 5);
    auto steady = Quiet(3000);
    steady.push_back(200);
    auto high = std::vector<std::uint8_t>(4000, 140);
    high.push_back(20);
    auto shortRun = std::vector<std::uint8_t>(2999, 140);
    shortRun.push_back(20);
    auto zero = std::vector<std::uint8_t>(4000, 0);
    zero.push_back(90);
    const std::pair<std::vector<std::uint8_t>, int> cases[] = {{noise, 127},    {steady, 127}, {high, 139},
                                                               {shortRun, 127}, {zero, 127},   {{}, 127}};
    for (const auto& [samples, level] : cases)
        EXPECT_EQ(LineAnalysis::MeasureFskLevel(samples), level) << samples.size();
}

TEST(LineAnalysis, DtmfKeysAtTheirLevel) {
    LineAnalysis a;
    const std::string keys = "123a456b789c*0#d";
    const auto loud = Scan(a, sim::DtmfDigits("123A456B789C*0#D", -3, 100, 100));
    EXPECT_EQ(loud.digits, keys);
    EXPECT_GT(loud.added, 0);
    EXPECT_EQ(Scan(a, sim::DtmfDigits("123A456B789C*0#D", -10, 100, 100)).digits, "");
    // 80 ms tones are still found.
    EXPECT_EQ(Scan(a, sim::DtmfDigits("5190", -3, 80, 80)).digits, "5190");
    // Two keys with 10 ms between them are one burst: at most one digit.
    EXPECT_LE(Scan(a, sim::DtmfDigits("12", -3, 100, 10)).digits.size(), 1u);
}

TEST(LineAnalysis, DtmfBurstLengthAndLoudness) {
    LineAnalysis a;
    struct Case {
        int span;             // lastLoud - burstStart
        std::uint8_t marker;  // the loud samples
        std::string expected;
    };
    const Case cases[] = {{400, 236, "5"}, {399, 236, ""}, {400, 235, ""}, {1200, 236, "5"}};
    for (const auto& c : cases) {
        auto tone = sim::DtmfDigits("5", -3, 200, 0);
        for (auto& s : tone) s = std::min<std::uint8_t>(s, 235);
        // Loud samples every 100 samples up to the span.
        for (int i = 0; i < c.span; i += 100) tone[static_cast<std::size_t>(i)] = c.marker;
        tone[static_cast<std::size_t>(c.span)] = c.marker;
        auto audio = Quiet(500);
        Append(audio, tone);
        EXPECT_EQ(Scan(a, audio).digits, c.expected) << c.span << " " << int(c.marker);
    }
}

TEST(LineAnalysis, DtmfScanEndsLongAfterTheLastDigit) {
    LineAnalysis a;
    // A digit within the first 120000 samples is found; after them the scan is over.
    auto early = Quiet(100000);
    Append(early, sim::DtmfDigits("7", -3, 100, 100));
    EXPECT_EQ(Scan(a, early).digits, "7");
    auto late = Quiet(122000);
    Append(late, sim::DtmfDigits("7", -3, 100, 100));
    const auto s = Scan(a, late);
    EXPECT_EQ(s.digits, "");
    EXPECT_TRUE(s.over);
}

TEST(LineAnalysis, GoertzelPairsOnly) {
    LineAnalysis a;
    struct Case {
        std::initializer_list<int> hz;
        char expected;
    };
    const Case cases[] = {{{697, 1209}, '1'}, {{941, 1633}, 'd'}, {{852, 1336}, '8'}, {{697, 1800}, ' '},
                          {{770}, ' '},       {{697, 770}, ' '},  {{1209, 1477}, ' '}};
    for (const auto& c : cases) {
        const auto block = Tones(c.hz, LineAnalysis::kBlock);
        EXPECT_EQ(a.DetectDtmfDigit(std::span<const std::uint8_t, LineAnalysis::kBlock>(
                      block.data(), LineAnalysis::kBlock)),
                  c.expected)
            << *c.hz.begin();
    }
}

TEST(LineAnalysis, RingJumpGaps) {
    // A square wave whose edges give jumps `gap` samples apart (each edge
    // gives three jumps on consecutive samples, which neither count nor reset).
    const std::pair<int, bool> cases[] = {{70, false}, {71, true}, {399, true}, {400, false}};
    for (const auto& [gap, rings] : cases) {
        LineAnalysis a;
        auto line = std::make_unique<RingInfo>();
        const int half = gap + 2;
        bool burst = false;
        for (int i = 0; i < half * 12; ++i) {
            const std::uint8_t s = (i / half) % 2 ? 200 : 40;
            burst = a.TrackRing(*line, s, 0).ringBurst || burst;
            line->Shift(s);
        }
        EXPECT_EQ(burst, rings) << gap;
    }
}

TEST(LineAnalysis, WindowOpensAfter200QuietSamplesEvenAtTickZero) {
    LineAnalysis a;
    auto line = std::make_unique<RingInfo>();
    int bursts = 0, opened = -1;
    std::vector<std::uint8_t> ring;
    for (int i = 0; i < 160 * 6; ++i) ring.push_back((i / 160) % 2 ? 200 : 40);
    ring.insert(ring.end(), 400, 128);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto ev = a.TrackRing(*line, ring[i], 0);
        bursts += ev.ringBurst;
        if (ev.windowOpened && opened < 0) opened = static_cast<int>(i);
        line->Shift(ring[i]);
    }
    EXPECT_EQ(bursts, 1);
    // The first sample after the ring differs from the last ring sample; the
    // 200 quiet ones follow it.
    EXPECT_EQ(opened, 160 * 6 + 200);
    EXPECT_TRUE(line->windowOpen);
    EXPECT_EQ(line->windowTick, 0u);
    EXPECT_EQ(line->jumpCount, 0);
}
