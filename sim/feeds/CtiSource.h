// The simulated CTI source: writes event files into one or more folders (the
// recording service's and the console server's), keeps the legs it has
// reported, and plays whole calls from macros:
//
//   incoming <id> <co> <ext> <caller>   trunk leg "CO<co>", then extension leg "EXT<ext>" answering
//   outgoing <id> <co> <ext> <number>   extension leg dialling, then the trunk leg
//   internal <id> <ext1> <ext2>         extension <ext1> calls <ext2>
//   group <id> <co> <group> <caller> <ext>...   trunk leg, group leg "G<group>", ringing extensions
//   answer <id> <ext>                   the group leg and every other ringing extension end
//   transfer <id> <ext>                 the extension leg ends, a new one for <ext> answers
//   dc <party>                          a leg whose party begins "DC" (the source's DC mode)
//   end <id>                            every leg of the call ends, extensions first
//   cal|del|changedat|sta <f1> [<f2> [<f3> [<f4>]]]   one event as given
//   raw <name> <bytes>                  a file as given (malformed content; \xHH escapes)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/CtiEventFile.h"

namespace sim {

class CtiSource {
  public:
    // `sequence` numbers the first file; names then sort in write order.
    explicit CtiSource(std::vector<std::string> folders, std::uint64_t sequence = 1);

    // One event into every folder. False when a file could not be written.
    bool Event(shared::CtiEventKind kind, const std::array<std::string, 4>& fields);
    bool Raw(const std::string& name, const std::string& bytes);
    // One macro line (the words after the macro name); false with `error`.
    bool Macro(const std::vector<std::string>& words, std::string* error);

    std::size_t FilesWritten() const { return written_; }

  private:
    struct Leg {
        std::string party, callId, field3, field4;
    };
    bool Cal(const Leg& leg);
    bool Del(const Leg& leg);

    std::vector<std::string> folders_;
    std::uint64_t sequence_;
    std::size_t written_ = 0;
    std::vector<Leg> legs_;
};

// "\xHH" escapes of a script word as bytes.
std::string UnescapeBytes(const std::string& word);

}  // namespace sim
