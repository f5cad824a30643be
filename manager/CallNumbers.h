// The numbers of a finished call, learnt by its mover from the call-number
// tables of the hub: the VoIP call notes, the calls that the billing import
// or the CTI events reported (matched by line name and time), or the last
// number noted for an analog line. Every access to a table holds
// TForm1::mutexGetNum for that one pass only.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "shared/DateTime.h"

namespace manager {

class TForm1;

struct CallNumbers {
    std::vector<std::string> extensions;  // oldest call first
    std::vector<shared::DateTime> times;  // parallel to extensions (call-information path only)
    std::string number;
    std::string callerId;

    bool operator==(const CallNumbers&) const = default;
};

// The call-information correlation: up to kCorrelationPasses passes, one
// second apart on the hub's clock. A row is used while younger than
// kRowWindowSeconds (or, once an incoming trunk call has been taken, of any
// age); rows of the line that never qualify are erased at pass
// kStaleRowPass.
inline constexpr int kCorrelationPasses = 19;
inline constexpr int kStaleRowPass = 11;
inline constexpr std::int64_t kRowWindowSeconds = 18;
inline constexpr std::uint32_t kPassDelayMs = 1000;

// The first VoIP note of the recording's start text, serial and channel
// (two units' calls may share a start and a channel): its first
// number becomes the one extension; an incoming call ("1") has the number
// "incoming" and the second number as caller id, any other the second
// number as number. The note is taken out of the table.
void LookUpIpNumber(TForm1& hub, const std::string& startText, const std::string& serial, const std::string& channel,
                    CallNumbers& out);

// The last number noted for the KM line (serial and channel, the line
// compared as a number): the caller id of an incoming call, else the
// number. The entry is taken out of the table.
void LookUpKmNumber(TForm1& hub, const std::string& serial, int channel, CallNumbers& out);

// True when the unit's lines are named by extension: the naming byte of its
// record is "+" (the KS file for a serial of family "S", the KM file for any
// other). A register file that stays unreadable for kSyncReadTries tries
// (10 ms apart) counts as trunk lines, with a log line; false at stop too.
inline constexpr int kSyncReadTries = 100;
bool IsSyncByExt(TForm1& hub, const std::string& serial, std::stop_token stop);

// Matches the recording of `lineName` against the CallInfoTable, by the
// column EXT when `byExt`, else CO. False when the stop came first (the
// outputs then hold what was found so far and the recording is left).
// With `logging`, a call without any row gets its line in PKManager.log.
bool CorrelateCallInfo(TForm1& hub, const std::string& lineName, bool byExt, bool logging, CallNumbers& out,
                       std::stop_token stop);

}  // namespace manager
