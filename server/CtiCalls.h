// The CTI call legs of the console server and how they pair into line call
// states, without files, locks or threads: Apply() takes one event and
// returns the call states to record, in order, and the party whose line
// entry an ended leg removes. ApplyCtiCall() records one call state in the
// CTI line table and says what to push to the consoles.
//
// Parties: first letter C a trunk ("CO" and the line), E an extension (its
// number from the 4th character on), D and G further parties paired only
// with trunks. The first "cal" of a party beginning "DC" switches to DC mode
// for good: legs are kept, nothing is paired.
//
// Every table is capped, the oldest entry dropped first (with a note), so a
// source that never ends its legs cannot make them grow without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shared/CtiEventFile.h"

namespace server {

struct CtiLine;

struct CtiCallLeg {
    std::string party, callId, callingNumber, calledNumber;
    bool operator==(const CtiCallLeg&) const = default;
};

// One call state of one line.
struct CtiCallState {
    std::string party;
    std::string number;  // as received
    std::string otherNumber;
    bool normalize = false;  // show `number` as an integer when it reads as a non-zero one
    bool incoming = false;
    bool operator==(const CtiCallState&) const = default;
};

struct CtiStep {
    std::vector<CtiCallState> calls;
    std::optional<std::string> ended;  // a "del": the first line entry of this party goes
    std::vector<std::string> notes;    // for the journal
};

struct CtiCallLimits {
    std::size_t legs = 2000;
    std::size_t outgoingTrunks = 2000;
    std::size_t groupCallIds = 2000;
    std::size_t lineTable = 2000;
};

class CtiCallPairing {
  public:
    explicit CtiCallPairing(CtiCallLimits limits = {}) : limits_(limits) {}

    CtiStep Apply(const shared::CtiEvent& event);

    const std::vector<CtiCallLeg>& Legs() const { return legs_; }
    const std::vector<std::string>& OutgoingTrunks() const { return outgoingTrunks_; }
    const std::vector<std::string>& GroupCallIds() const { return groupCallIds_; }
    bool DcMode() const { return dcMode_; }

  private:
    void Pair(std::size_t current, bool afterDel, CtiStep& step);
    void Cap(CtiStep& step);

    CtiCallLimits limits_;
    bool dcMode_ = false;
    std::vector<CtiCallLeg> legs_;
    std::vector<std::string> outgoingTrunks_;
    std::vector<std::string> groupCallIds_;
};

// The number a line shows: with `normalize`, a number that reads as a
// non-zero 32-bit integer loses its leading zeros; anything else as received.
std::string CtiShownNumber(const std::string& number, bool normalize);

// The push of a recorded call state: line name 30, party number 40, number
// 40 (as received), incoming.
struct CtiPush {
    std::string lineName, partyNumber, number;
    bool incoming = false;
    bool operator==(const CtiPush&) const = default;
};

// Records `call` in the CTI line table `table`: every entry of the party
// takes the call; then an extension already shown (by its number or its
// party) pushes nothing, any other call appends an entry (the oldest
// dropped beyond `cap`, with a note) and is pushed.
std::optional<CtiPush> ApplyCtiCall(std::vector<CtiLine>& table, const CtiCallState& call, std::size_t cap,
                                    std::vector<std::string>* notes = nullptr);
// A leg of `party` ended: its first entry leaves the table.
void EndCtiLine(std::vector<CtiLine>& table, const std::string& party);

}  // namespace server
