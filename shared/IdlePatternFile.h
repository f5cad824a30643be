// The answer to an idle-pattern measurement of an E1 unit: the file "1" +
// serial in the manager folder, two bytes, the pair an idle channel carries.
// The recording service writes it whole (temporary name, rename) when it has
// measured; the console server deletes it before it asks for a measurement
// and reads it as the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shared {

// `managerFolder` + "/1" + serial.
std::string IdlePatternPath(const std::string& managerFolder, std::string_view serial);

std::string EncodeIdlePattern(std::uint8_t first, std::uint8_t second);

// The two values a file gives; a byte the file does not hold reads as 256.
struct IdlePatternValues {
    int first = 256;
    int second = 256;
    bool operator==(const IdlePatternValues&) const = default;
};
IdlePatternValues DecodeIdlePattern(std::string_view bytes);

}  // namespace shared
