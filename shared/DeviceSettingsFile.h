// A unit's settings file in the PKManager folder, named by its 15-character
// serial with no extension, rewritten whole after each configuration
// exchange. Three forms by family: the 26-byte DeviceBlock (KTS, KSS, KM4),
// 200 bytes (KVO) and 52 bytes (K1O). The recording service reads only the
// unit's address (bytes 0..3 in every form) and its transfer mode (byte 20
// of a DeviceBlock, byte 14 of the VoIP forms).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/DeviceBlock.h"
#include "shared/EthUnit.h"

namespace shared {

enum class SettingsForm : std::size_t { DeviceBlock = 26, Kvo = 200, K1o = 52 };

inline constexpr std::size_t kVoipTransferModeAt = 14;

// The form of a serial's file by its 9th character: V KVO, 1 K1O, M S T a
// DeviceBlock; nullopt for any other.
std::optional<SettingsForm> SettingsFormOfSerial(std::string_view serial);

// The file's path: `managerFolder` + "/" + serial.
std::string DeviceSettingsPath(const std::string& managerFolder, std::string_view serial);

struct DeviceSettings {
    std::uint8_t transferMode = 1;
    Ipv4Address deviceIp{};
    bool Ethernet() const { return transferMode == 2 || transferMode == 3; }
};

// What a file of `form` says of the unit. A file shorter than the form is
// taken as far as it reaches; nullopt when it does not reach the transfer
// mode.
std::optional<DeviceSettings> ParseDeviceSettings(SettingsForm form, std::span<const std::uint8_t> bytes);

// The DeviceBlock file of an answer to a query (the bytes after "ANS"):
// answer bytes 6.. as far as the answer reaches, zeros after that (a KTS or
// KSS answer of 27 bytes gives bytes 21..25 zero).
std::vector<std::uint8_t> DeviceBlockFileOfAnswer(std::span<const std::uint8_t> answer);

// The 200-byte KVO file of a KVO answer (the 241 bytes after "ANS"): answer
// bytes 6..205.
std::vector<std::uint8_t> KvoSettingsFileOfAnswer(std::span<const std::uint8_t> answer);

}  // namespace shared
