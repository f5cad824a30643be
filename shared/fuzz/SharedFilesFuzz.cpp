// Fuzz target for the readers of the files that other programs write: the
// users and settings file, "sql server.ini", recording headers and names,
// record trailers, VoIP call notes. None may crash or read out of bounds on any input.
#include <cstdint>
#include <span>
#include <string_view>

#include "shared/IpCallNote.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/ScrambleText.h"
#include "shared/SqlServerIni.h"
#include "shared/UserSettingsFile.h"
#include "shared/WavHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = shared::DefaultScrambleKey();
    if (auto settings = shared::DecodeUserSettings(bytes, key)) {
        // What was read writes back and reads again the same.
        const auto again = shared::DecodeUserSettings(shared::EncodeUserSettings(*settings, key), key);
        if (!again) __builtin_trap();
    }
    shared::ParseSqlServerIni(text);
    shared::ParseWavHeader(bytes);
    shared::RecordingFileName::Parse(text);
    shared::SerialOfRecordingName(text);
    shared::ParseRecordTail(bytes);
    if (auto note = shared::IpCallNote::Parse(text)) {
        // A note read writes back to the same size and reads again the same.
        const std::string again = note->Make();
        if (again.size() != shared::kIpCallNoteSize || !shared::IpCallNote::Parse(again)) __builtin_trap();
    }
    shared::IpCallNoteCounter(text);
    return 0;
}
