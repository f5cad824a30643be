// Timeline scripts of the unit simulator: which units exist, when they are
// plugged and unplugged, which faults their reads show, and what to wait
// for. One step per line; the format is described in sim/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct UnitSpec {
    std::string serial;
    std::string family;          // kvo kt kts ks kss km km4, or other (an FTDI device of no family)
    std::uint32_t rate = 16000;  // bytes per second the unit sends; 0: as fast as they are read
    std::uint8_t fill = 0;       // the byte of a family without a stream of its own
    std::string description = "Phonark unit";
    // Units with a configuration exchange: their MAC (12 hex digits; empty:
    // made from the serial), address (nullopt: made from the serial) and
    // transfer mode at start.
    std::string mac;
    std::optional<std::array<std::uint8_t, 4>> address;
    std::uint8_t mode = 1;
    // The unit loses what it cannot buffer (about a second) when its reader
    // stalls, as a real unit does; otherwise its stream waits for the reader.
    bool overrun = false;
};

struct Fault {
    enum class Kind {
        ZeroRead,   // the next reads get no byte (after their read time-out)
        ShortRead,  // the next reads get `bytes` bytes (after their read time-out)
        ReadError,  // the next read fails; the unit stays attached but its handle is dead
        Stall,      // the unit sends nothing for `ms`
    };
    Kind kind = Kind::ZeroRead;
    std::uint32_t count = 1;
    std::uint32_t bytes = 0;
    std::uint32_t ms = 0;
    bool operator==(const Fault&) const = default;
};

struct Step {
    enum class Kind {
        Unit,
        Plug,
        Unplug,
        Fault,
        Say,
        At,
        After,
        WaitOpen,
        WaitClosed,
        WaitPort,
        WaitFile,
        Timeout,
        Exit
    };
    Kind kind = Kind::Exit;
    int line = 0;
    UnitSpec unit;                   // Unit
    std::string serial;              // Plug Unplug Fault Say Wait*
    Fault fault;                     // Fault
    std::vector<std::string> words;  // Say: handed to the family's stream
    std::uint32_t ms = 0;            // At After Timeout
    std::uint32_t count = 1;         // WaitOpen WaitPort
    bool enable = false;             // WaitPort
    std::string path;                // WaitFile
};

struct Timeline {
    std::vector<Step> steps;
};

// Splits a line of a script into its words; '#' outside quotes starts a
// comment. False with `why` on an unclosed quote.
bool Tokenize(std::string_view line, std::vector<std::string>& out, std::string& why);

// Parses a script; nullopt with "line N: why" in `error` on the first bad line.
std::optional<Timeline> ParseTimeline(std::string_view text, std::string* error = nullptr);

// A token of a script as the scripts and the record write it: a word as it
// stands, or quoted with "..." (a quote or backslash inside escaped with a
// backslash) when it holds blanks or unusual characters.
std::string QuoteToken(std::string_view word);

}  // namespace sim
