// Line audio of analog subscriber lines, made with spandsp the way an
// exchange and a telephone send it: the calling-number message in FSK
// (Bell 202 or V.23), DTMF digits, and the 8-bit unsigned PCM a KM unit
// delivers (128 the zero line). A line sample never equals the unit's mark
// byte 0xFE: louder samples are held at 0xFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::uint8_t kLineZero = 128;
inline constexpr std::uint8_t kLoudestLineSample = 0xFD;

enum class CallerIdStandard { Bell202, V23 };

// One 16-bit linear sample as a line sample.
std::uint8_t LineSample(int linear);
std::vector<std::uint8_t> LineSamples(std::span<const std::int16_t> linear);

// The caller-number burst: the seizure and mark preamble, then a
// multiple-data message with the date and time ("MMDDhhmm") and the calling
// number, one stop bit per character.
std::vector<std::uint8_t> CallerIdBurst(CallerIdStandard standard, std::string_view number,
                                        std::string_view dateTime = "12261820");

// The digits as DTMF, each `onMs` of tone then `offMs` of silence, every tone
// at `levelDbm0`.
std::vector<std::uint8_t> DtmfDigits(std::string_view digits, int levelDbm0, int onMs = 100, int offMs = 100);

// Adds noise of at most +-`amplitude` to every sample (a fixed sequence per
// seed), held between 0 and 0xFD.
void AddNoise(std::vector<std::uint8_t>& samples, int amplitude, std::uint32_t seed = 1);

}  // namespace sim
