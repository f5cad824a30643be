// The outside world of an analog unit for its fuzz targets: it checks that
// only begun recordings are written and ended, that no write holds more
// than the window and the ring can, and that every note has a note's name
// and content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "service/GetKMThread.h"
#include "shared/NumberNoteFile.h"

namespace km_fuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class CheckingIo : public service::KmUnitIo {
  public:
    Result Begin(int k, std::string& path) override {
        Check(k >= 0 && k < 4);
        Check(!open_[k]);
        path = "line" + std::to_string(k);
        open_[k] = true;
        return Result::Ok;
    }
    Result Append(int k, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override {
        Check(k >= 0 && k < 4 && open_[k]);
        Check(a.size() + b.size() <= service::RingInfo::kWindowSize + service::TGetKMThread::kRingSize);
        return Result::Ok;
    }
    void End(int k) override {
        Check(k >= 0 && k < 4 && open_[k]);
        open_[k] = false;
    }
    std::uint32_t Tick() override { return tick; }
    void Log(std::string_view) override {}
    void WriteNote(const std::string& name, const std::string& bytes, bool alsoService) override {
        const auto parts = shared::ParseNumberNoteName(name);
        Check(parts.has_value());
        const bool number = parts->kind == shared::NumberNoteKind::Number;
        Check(alsoService == number);
        Check(number ? parts->line >= '1' && parts->line <= '4' : parts->line >= '0' && parts->line <= '3');
        if (!number) {
            Check(bytes == shared::EncodeSignalNote());
            return;
        }
        Check(!bytes.empty() && static_cast<std::uint8_t>(bytes[0]) + 1u == bytes.size());
        Check(bytes.size() <= shared::kNumberNoteMaxText + 1 && bytes.size() >= 2);
        Check(bytes[1] == 'i' || bytes[1] == 'o');
    }
    std::optional<std::array<bool, 4>> ReadLineNames() override {
        return std::array<bool, 4>{true, true, true, true};
    }
    bool WriteQuality(std::uint8_t percent) override {
        Check(percent <= 100);
        return true;
    }
    std::uint32_t tick = 0;

  private:
    std::array<bool, 4> open_{};
};

}  // namespace km_fuzz
