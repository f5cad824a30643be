// The configuration query of a KTS, KSS or KM4 unit and the unit's answer.
// The query is 06 05 04 03 02 01 "QUE". The unit answers inside the stream
// it sends: "ANS", its MAC address (6 bytes) and its DeviceBlock (26 bytes).
// Answer byte n, counted after "ANS", stands for settings-command byte n + 9.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shared/DeviceBlock.h"
#include "shared/EthUnit.h"

namespace shared {

inline constexpr std::array<std::uint8_t, 9> kConfigQuery = {6, 5, 4, 3, 2, 1, 'Q', 'U', 'E'};
inline constexpr std::array<std::uint8_t, 3> kAnswerMarker = {'A', 'N', 'S'};
// Answer bytes: the MAC and the whole block.
inline constexpr std::size_t kFullAnswerBytes = 6 + DeviceBlock::kSize;
// The answer byte that holds the transfer mode.
inline constexpr std::size_t kAnswerTransferMode = 6 + DeviceBlock::kTransferMode;

// "ANS" + mac + block, as a unit sends it.
std::vector<std::uint8_t> BuildConfigAnswer(const MacAddress& mac, const DeviceBlock& block);

// Finds an answer in `bytes` read from a unit that also sends live audio:
// the offset of the first answer byte (after "ANS") of the first candidate
// that has `answerBytes` bytes after its marker and a transfer mode of 0..3;
// when `preferMac` is given, the first such candidate with that MAC wins
// over the others. nullopt when no candidate is complete and valid (more
// bytes may complete one). `answerBytes` must reach the transfer mode.
std::optional<std::size_t> FindConfigAnswer(std::span<const std::uint8_t> bytes, std::size_t answerBytes,
                                            const MacAddress* preferMac = nullptr);

// The VoIP unit on USB (KVO): the 13-byte query 00 01 .. 07 "QUERY"; its
// answer is "ANS" and 241 bytes, of which bytes 0..44 are the head of its
// parameter block (the transfer mode at byte 20).
inline constexpr std::array<std::uint8_t, 13> kKvoConfigQuery = {0, 1, 2, 3, 4, 5, 6, 7, 'Q', 'U', 'E', 'R', 'Y'};
inline constexpr std::size_t kKvoAnswerBytes = 241;
inline constexpr std::size_t kKvoAnswerTransferMode = 20;

// The offset of the first answer byte of the first KVO candidate that has
// its 241 bytes and a transfer mode of 0..3; nullopt while none has.
std::optional<std::size_t> FindKvoConfigAnswer(std::span<const std::uint8_t> bytes);

}  // namespace shared
