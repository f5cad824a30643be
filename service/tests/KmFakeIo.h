// A KM or KM4 unit's outside world in memory: files by line, notes, logs
// and a tick the test sets.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/GetKMThread.h"

namespace km_test {

struct Note {
    std::string name, bytes;
    bool alsoService;
};

class FakeIo : public service::KmUnitIo {
  public:
    Result Begin(int k, std::string& path) override {
        path = "line" + std::to_string(k + 1);
        files[k].push_back({});
        open[k] = true;
        return Result::Ok;
    }
    Result Append(int k, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override {
        if (!open[k]) return Result::CannotOpen;
        files[k].back().append(a.begin(), a.end());
        files[k].back().append(b.begin(), b.end());
        return Result::Ok;
    }
    void End(int k) override {
        open[k] = false;
        ++ended[k];
    }
    std::uint32_t Tick() override { return tick; }
    void Log(std::string_view line) override { logs.emplace_back(line); }
    void WriteNote(const std::string& name, const std::string& bytes, bool alsoService) override {
        notes.push_back({name, bytes, alsoService});
    }
    std::optional<std::array<bool, 4>> ReadLineNames() override { return named; }
    bool WriteQuality(std::uint8_t percent) override {
        qualities.push_back(percent);
        return true;
    }

    std::uint32_t tick = 0;
    std::array<bool, 4> named{true, true, true, true};
    std::map<int, std::vector<std::string>> files;
    std::map<int, bool> open;
    std::map<int, int> ended;
    std::vector<Note> notes;
    std::vector<std::string> logs;
    std::vector<int> qualities;
};

}  // namespace km_test
