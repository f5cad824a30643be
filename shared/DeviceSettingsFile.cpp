#include "shared/DeviceSettingsFile.h"

#include <algorithm>

namespace shared {

std::optional<SettingsForm> SettingsFormOfSerial(std::string_view serial) {
    if (serial.size() < 9) return std::nullopt;
    switch (serial[8]) {
        case 'V':
            return SettingsForm::Kvo;
        case '1':
            return SettingsForm::K1o;
        case 'M':
        case 'S':
        case 'T':
            return SettingsForm::DeviceBlock;
        default:
            return std::nullopt;
    }
}

std::string DeviceSettingsPath(const std::string& managerFolder, std::string_view serial) {
    return managerFolder + "/" + std::string(serial);
}

std::optional<DeviceSettings> ParseDeviceSettings(SettingsForm form, std::span<const std::uint8_t> bytes) {
    const std::size_t modeAt = form == SettingsForm::DeviceBlock ? DeviceBlock::kTransferMode : kVoipTransferModeAt;
    if (bytes.size() <= modeAt) return std::nullopt;
    DeviceSettings s;
    s.transferMode = bytes[modeAt];
    std::copy_n(bytes.begin(), s.deviceIp.size(), s.deviceIp.begin());
    return s;
}

std::vector<std::uint8_t> DeviceBlockFileOfAnswer(std::span<const std::uint8_t> answer) {
    constexpr std::size_t kFrom = 6;  // the MAC comes first
    std::vector<std::uint8_t> file(DeviceBlock::kSize, 0);
    if (answer.size() > kFrom)
        std::copy_n(answer.begin() + kFrom, std::min(answer.size() - kFrom, DeviceBlock::kSize), file.begin());
    return file;
}

std::vector<std::uint8_t> KvoSettingsFileOfAnswer(std::span<const std::uint8_t> answer) {
    constexpr std::size_t kFrom = 6;  // the unit's MAC is not kept
    constexpr std::size_t kSize = static_cast<std::size_t>(SettingsForm::Kvo);
    std::vector<std::uint8_t> file(kSize, 0);
    if (answer.size() > kFrom) std::copy_n(answer.begin() + kFrom, std::min(answer.size() - kFrom, kSize), file.begin());
    return file;
}

}  // namespace shared
