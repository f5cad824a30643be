// The byte stream of a simulated KM unit: every 256 sample times (32 ms) a
// frame, the mark 0xFE, the line-state byte (bit k: line k+1 active), then
// the samples of the active lines in turn, highest line first, 256 each. A
// frame without an active line is the mark and its line-state byte only, so
// the unit's byte rate follows its active lines. Samples are never 0xFE.
//
// Each line plays a script of parts: the line idle (its bit clear) or
// samples (its bit set). A line without a script is idle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/UnitStream.h"

namespace sim {

struct KmPart {
    bool active = false;              // the line's bit is set
    std::size_t samples = 0;          // how long (sample times)
    std::vector<std::uint8_t> audio;  // used in turn; empty: the zero line 128
};

// The parts of a line's script, from the words of a script command (see
// KmUnitStream); false with `error` on a bad word.
bool ParseKmScript(const std::vector<std::string>& words, std::vector<KmPart>& parts, std::string* error);
// A "line <1-4> <part>..." step of a unit that plays KM parts on its four
// lines (KM, KM4): the line and its parts; false with `error` on bad words
// (naming the unit as `family`, for example "KM4").
bool ParseKmLineStep(const std::vector<std::string>& words, std::string_view family, int& line,
                     std::vector<KmPart>& parts, std::string* error);
// The words of a script written as one text, split at blanks.
std::vector<std::string> KmScriptWords(std::string_view text);

class KmStream {
  public:
    static constexpr std::uint8_t kMark = 0xFE;
    static constexpr std::size_t kFrameSamples = 256;

    // Plays `parts` on line 1..4 from its next frame on, replacing what was
    // left of its script.
    void Script(int line, std::vector<KmPart> parts);
    void Fill(std::span<std::uint8_t> out);
    // Bytes per second of the frame being sent.
    double BytesPerSecond() const;

    void KeepSent(bool keep) { keepSent_ = keep; }
    // The samples sent on a line, in order.
    const std::vector<std::uint8_t>& Sent(int line) const;
    bool Done() const;
    // Frames begun so far (each 32 ms of the unit's time).
    std::uint64_t Frames() const { return frames_; }

  private:
    struct Line {
        std::vector<KmPart> parts;
        std::size_t part = 0;
        std::size_t pos = 0;  // sample times of that part already played
        std::vector<std::uint8_t> sent;
    };
    bool Active(const Line& l) const;
    std::uint8_t NextSample(Line& l);
    void NextFrame();

    std::array<Line, 4> lines_;
    std::vector<std::uint8_t> frame_;
    std::size_t framePos_ = 0;
    bool keepSent_ = false;
    std::uint64_t frames_ = 0;
};

// The simulator's KM unit. Its script command is
//   line <1-4> <part>...
// with the parts played in order, then the line idle:
//   ring <ms>                     the ringing voltage as a 25 Hz square wave
//   quiet <ms>                    the line active and silent (ring pause, answer)
//   callerid bell|v23 <number>    the calling-number burst in FSK
//   dial <digits>                 DTMF at -3 dBm0, 100 ms on and 100 ms off per digit
//   talk <ms> [<hz>]              speech stand-in: a tone (800 Hz) well below the DTMF loudness
//   noise <ms> <amplitude>        noise around the zero line
//   hangup <ms>                   the line idle (its bit clear)
class KmUnitStream : public UnitStream {
  public:
    void Produce(std::size_t n, std::vector<std::uint8_t>& out) override;
    bool Command(const std::vector<std::string>& words, std::string* error) override;
    double BytesPerSecond() const override { return stream_.BytesPerSecond(); }
    KmStream& Stream() { return stream_; }

  private:
    KmStream stream_;
};

std::unique_ptr<UnitStream> MakeKmStream(const UnitSpec& unitSpec);

}  // namespace sim
