// Fuzz target for the decoders of the console protocol (login, settings,
// records stream, statistics, device states and parameters, line and record
// pushes) and of the files the console server reads: the first byte chooses
// the decoder, the rest is its input. Nothing may crash or read out of bounds, and what a decoder
// accepted must encode and decode again.
#include <cstdint>
#include <string_view>

#include "shared/AnnouncementSettings.h"
#include "shared/ConsoleListFile.h"
#include "shared/ConsoleProtocol.h"

namespace console = shared::console;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 9) {
        case 0: {
            const auto a = console::DecodeLoginAnswer(in);
            if (a.outcome == console::LoginOutcome::Accepted &&
                !console::DecodeLoginReply(console::EncodeLoginReply(a.reply)))
                __builtin_trap();
            break;
        }
        case 1:
            if (const auto q = console::DecodeLoginRequest(in))
                if (!console::DecodeLoginRequest(console::EncodeLoginRequest(*q).substr(console::kLetterWidth)))
                    __builtin_trap();
            break;
        case 2: {
            shared::FieldReader r(in);
            const auto q = console::DecodeSaveSettings(r);
            if (r.Ok()) {
                shared::FieldWriter w;
                console::EncodeSaveSettings(w, q);
                shared::FieldReader again(w.Bytes());
                console::DecodeSaveSettings(again);
                if (!again.AtEnd()) __builtin_trap();
            }
            break;
        }
        case 3: {
            const auto entries = shared::DecodeConsoleList(in);
            if (shared::DecodeConsoleList(shared::EncodeConsoleList(entries)).size() != entries.size())
                __builtin_trap();
            break;
        }
        case 4:
            if (const auto slot = shared::DecodeAnnouncement(in))
                if (!shared::DecodeAnnouncement(shared::EncodeAnnouncement(*slot))) __builtin_trap();
            shared::IsAcceptableAnnouncementPath(in);
            break;
        case 5:
            if (const auto s = console::DecodeRecordsStream(in))
                if (!console::DecodeRecordsStream(console::EncodeRecordsStream(*s).substr(console::kLetterWidth)))
                    __builtin_trap();
            break;
        case 6:
            if (const auto rows = console::DecodeStatistics(in))
                if (!console::DecodeStatistics(console::EncodeStatistics(*rows))) __builtin_trap();
            break;
        case 7:
            if (const auto s = console::DecodeDeviceStates(in))
                if (!console::DecodeDeviceStates(console::EncodeDeviceStates(*s).substr(console::kLetterWidth)))
                    __builtin_trap();
            // The pushes of lines and records, and the end of a push by its layout.
            if (const auto m = console::DecodeLineActive(in))
                if (!console::DecodeLineActive(console::EncodeLineActive(*m).substr(console::kLetterWidth)))
                    __builtin_trap();
            if (const auto m = console::DecodeLineIdle(in))
                if (!console::DecodeLineIdle(console::EncodeLineIdle(*m).substr(console::kLetterWidth)))
                    __builtin_trap();
            if (const auto m = console::DecodeNewRecord(in))
                if (!console::DecodeNewRecord(console::EncodeNewRecord(*m).substr(console::kLetterWidth)))
                    __builtin_trap();
            for (char letter : {'a', 'b', 'd', 'h', 'z', 'k'}) console::PushIsWhole(letter, in);
            break;
        case 8:
            if (const auto p = console::DecodeDeviceParams(in)) {
                const auto again = console::EncodeDeviceParams(*p);
                if (!again || !console::DecodeDeviceParams(again->substr(console::kLetterWidth))) __builtin_trap();
            }
            break;
    }
    return 0;
}
