// An analog unit's outside world for the benchmarks: it only counts the
// bytes written, the calls ended and the notes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "service/GetKMThread.h"
#include "sim/KmStream.h"

namespace bench_km {

class CountingIo : public service::KmUnitIo {
  public:
    Result Begin(int, std::string& path) override {
        path = "line";
        return Result::Ok;
    }
    Result Append(int, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override {
        bytes += a.size() + b.size();
        return Result::Ok;
    }
    void End(int) override { ++calls; }
    std::uint32_t Tick() override { return tick; }
    void Log(std::string_view) override {}
    void WriteNote(const std::string&, const std::string&, bool) override { ++notes; }
    std::optional<std::array<bool, 4>> ReadLineNames() override {
        return std::array<bool, 4>{true, true, true, true};
    }
    bool WriteQuality(std::uint8_t) override { return true; }
    std::uint32_t tick = 0;
    std::uint64_t bytes = 0, calls = 0, notes = 0;
};

// The four lines of the analog benchmarks, 20 s of calls: an incoming call
// with the caller's number, an outgoing call with 11 digits, speech, noise.
template <class Stream>
void PlayFourLineCalls(Stream& stream) {
    const char* scripts[] = {
        "ring 2000 quiet 500 callerid bell 84951234567 quiet 3500 talk 14000",
        "quiet 500 dial 84951234567 talk 16000",
        "talk 20000 600",
        "noise 20000 40",
    };
    for (int line = 1; line <= 4; ++line) {
        std::vector<sim::KmPart> parts;
        sim::ParseKmScript(sim::KmScriptWords(scripts[line - 1]), parts, nullptr);
        stream.Script(line, std::move(parts));
    }
}

}  // namespace bench_km
