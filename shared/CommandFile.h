// The command files that PKHttp leaves in the PKService folder for the
// recording service: a name of exactly 22 characters, the 7-character action
// word and the unit's 15-character serial. Only the 7th character tells the
// action: 'c' ("stoprec") sends the settings in the file to the unit, 'r'
// ("stoprer") reads the unit's configuration back, 'a' ("stoprea", with the
// serial "VARNET_K1O00000") accepts new Ethernet VoIP units for 15 s. The
// serial's 9th character names the family: V KVO, M KM4, S KSS, T KTS, 1 K1O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

inline constexpr std::size_t kCommandFileNameSize = 22;
inline constexpr std::string_view kSendWord = "stoprec";
inline constexpr std::string_view kReadWord = "stoprer";
inline constexpr std::string_view kAcceptWord = "stoprea";
inline constexpr std::string_view kSearchSerial = "VARNET_K1O00000";

enum class CommandAction : char { Send = 'c', Read = 'r', Accept = 'a' };

struct CommandFileName {
    char action = 0;  // the 7th character, as it stands
    std::string serial;
    char family = 0;  // the serial's 9th character
};

// nullopt unless `name` has exactly 22 characters.
std::optional<CommandFileName> ParseCommandFileName(std::string_view name);
// `word` (7 characters) + `serial`.
std::string CommandFileNameOf(std::string_view word, std::string_view serial);

// The exact size of a settings file ('c') for a family: V 253, M S T 49,
// 1 52; nullopt for other families.
std::optional<std::size_t> SendContentSize(char family);

// The contents PKHttp writes for a read-back (the 15-character serial) and
// for the acceptance window (one byte 1); the service reads neither.
std::vector<std::uint8_t> ReadContent(std::string_view serial);
std::vector<std::uint8_t> AcceptContent();

}  // namespace shared
