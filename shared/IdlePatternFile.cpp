#include "shared/IdlePatternFile.h"

namespace shared {

std::string IdlePatternPath(const std::string& managerFolder, std::string_view serial) {
    return managerFolder + "/1" + std::string(serial);
}

std::string EncodeIdlePattern(std::uint8_t first, std::uint8_t second) {
    return std::string{static_cast<char>(first), static_cast<char>(second)};
}

IdlePatternValues DecodeIdlePattern(std::string_view bytes) {
    IdlePatternValues v;
    if (bytes.size() > 0) v.first = static_cast<std::uint8_t>(bytes[0]);
    if (bytes.size() > 1) v.second = static_cast<std::uint8_t>(bytes[1]);
    return v;
}

}  // namespace shared
