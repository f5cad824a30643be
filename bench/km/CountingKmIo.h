// An analog unit's outside world for the benchmarks: it only counts the
// bytes written, the calls ended and the notes.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "service/GetKMThread.h"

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

}  // namespace bench_km
