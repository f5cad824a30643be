// The CTI call legs and how they pair into calls: the state of the CTI
// reader without any file, lock or clock of its own. Apply() takes one event
// and the tick at which it is handled; it returns the calls that are now to
// go into the call table (those published more than kMoveAfterMs before the
// leg of their party ended or paired again) and notes for PKManager.log.
//
// Legs are paired by the first letter of their party (upper-cased): C a
// trunk ("CO" and the line), D and G further parties paired with trunks,
// E an extension (its number from the 4th character on). A "cal" whose
// party begins with "DC" switches to DC mode for good: legs are still kept,
// but no call is published.
//
// Every table is capped, the oldest entry dropped first (with a note), and
// published calls older than kPendingMaxAgeMs are dropped, so a source that
// never ends its legs cannot make them grow without bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/CtiEventFile.h"

namespace manager {

struct CtiLeg {
    std::string party, callId, field3, field4;
    bool operator==(const CtiLeg&) const = default;
};

// A published call waiting for the end of its leg.
struct CtiPending {
    std::string key;  // the party
    std::string ext, number, callerId;
    std::int32_t direction = 0;
    std::uint32_t tick = 0;
    bool operator==(const CtiPending&) const = default;
};

// A call that goes into the call table.
struct CtiEntry {
    std::string key;  // as published
    std::string co;   // the key without its "CO" (and "DCS" ...) prefix
    std::string ext, number, callerId;
    std::int32_t direction = 0;
    bool operator==(const CtiEntry&) const = default;
};

struct CtiOutcome {
    std::vector<CtiEntry> moved;
    std::vector<std::string> notes;  // for PKManager.log
};

struct CtiLimits {
    std::size_t legs = 2000;
    std::size_t parties = 2000;   // each of the incoming and outgoing lists
    std::size_t groupIds = 2000;
    std::size_t pending = 2000;
    std::uint32_t pendingMaxAgeMs = 12u * 3600 * 1000;
};

class CtiPairing {
  public:
    static constexpr std::uint32_t kMoveAfterMs = 1000;

    explicit CtiPairing(CtiLimits limits = {}) : limits_(limits) {}

    CtiOutcome Apply(const shared::CtiEvent& event, std::uint32_t tick);

    const std::vector<CtiLeg>& Legs() const { return legs_; }
    const std::vector<std::string>& IncomingParties() const { return incoming_; }
    const std::vector<std::string>& OutgoingParties() const { return outgoing_; }
    const std::vector<std::string>& GroupCallIds() const { return groupIds_; }
    const std::vector<CtiPending>& Pending() const { return pending_; }
    bool DcMode() const { return dcMode_; }

  private:
    void Pair(std::size_t leg, bool afterGroupEnd);
    bool PassCD(std::size_t leg);
    bool PassCC(std::size_t leg);
    bool PassGC(std::size_t leg);
    bool PassCE(std::size_t leg);
    bool PassEE(std::size_t leg);
    void Publish(const std::string& key, const std::string& ext, const std::string& number, bool extIsNumber,
                 bool incoming, std::int32_t direction);
    void Match(const std::string& key);
    void Trim();

    CtiLimits limits_;
    std::uint32_t tick_ = 0;
    CtiOutcome* out_ = nullptr;
    bool dcMode_ = false;
    std::vector<CtiLeg> legs_;
    std::vector<std::string> incoming_;
    std::vector<std::string> outgoing_;
    std::vector<std::string> groupIds_;
    std::vector<CtiPending> pending_;
};

// The line of a key: without "CO" in front (when longer than 2), then
// without the first eight characters when it begins "DCS" (and is longer
// than 8), trimmed.
std::string CtiLineOfKey(const std::string& key);

}  // namespace manager
