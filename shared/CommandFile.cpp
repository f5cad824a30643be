#include "shared/CommandFile.h"

#include "shared/DeviceCommand.h"
#include "shared/KvoParamBlock.h"

namespace shared {

std::optional<CommandFileName> ParseCommandFileName(std::string_view name) {
    if (name.size() != kCommandFileNameSize) return std::nullopt;
    CommandFileName n;
    n.action = name[6];
    n.serial = std::string(name.substr(7));
    n.family = n.serial[8];
    return n;
}

std::string CommandFileNameOf(std::string_view word, std::string_view serial) {
    return std::string(word) + std::string(serial);
}

std::optional<std::size_t> SendContentSize(char family) {
    switch (family) {
        case 'V':
            return kKvoCommandSize;
        case 'M':
        case 'S':
        case 'T':
            return DeviceCommand::kSize;
        case '1':
            return kK1oCommandSize;
        default:
            return std::nullopt;
    }
}

std::vector<std::uint8_t> ReadContent(std::string_view serial) {
    std::vector<std::uint8_t> out(serial.begin(), serial.end());
    out.resize(15, ' ');
    return out;
}

std::vector<std::uint8_t> AcceptContent() { return {1}; }

}  // namespace shared
