// The call-number tables that the number sources fill and the movers read.
// All three are guarded by TForm1::mutexGetNum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/DateTime.h"

namespace manager {

// A call that a number source (billing import, CTI) reported recently.
struct CallInfoRow {
    std::string number;          // the other party; "incoming" when the number is in callerId
    std::string ext;             // the internal extension
    std::string callerId;        // the calling number of an incoming call
    std::string co;              // the line (trunk), compared with a recording's line name
    std::int32_t direction = 0;  // 1 incoming, 0 otherwise
    shared::DateTime addedAt;    // local time the row was added

    bool operator==(const CallInfoRow&) const = default;
};

// Rows in the order they were added, the newest last. One row holds every
// column, so the columns can never differ in length.
struct CallInfoTable {
    std::vector<CallInfoRow> rows;

    void Append(CallInfoRow row) { rows.push_back(std::move(row)); }
    void Clear() { rows.clear(); }
};

// The numbers of one VoIP recording, noted by the recording service.
struct ipnumberinfo {
    std::string start;   // "dd.mm.yyyy hh mm ss", as in the recording's name
    std::string serial;  // the capture source, 15 characters
    std::string line;    // channel "01" to "40"
    std::string number;  // first number
    std::string name;    // second number or text
    std::string state;   // "1" incoming, "0" otherwise
    std::uint32_t addedTick = 0;  // when the note was read (the table drops old entries)

    bool operator==(const ipnumberinfo&) const = default;
};

// The last number of one analog line.
struct kmnumberinfo {
    std::string serial;
    std::string line;
    std::string number;
    std::uint8_t incoming = 0;
    std::uint32_t addedTick = 0;  // when the note was read (the table drops old entries)

    bool operator==(const kmnumberinfo&) const = default;
};

}  // namespace manager
