// What an E1 unit (KS, KSS) keeps in its record of the KS register file:
// the idle pattern, the measurement request and the channel names it reads,
// the sync mark, the link quality and the end of a measurement it writes;
// and the file "1" + serial that answers a measurement. Every access finds
// the unit's record by its serial in the same open of the file, so a record
// freed and taken by another unit is never read or written as this unit's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/E1Channels.h"

namespace service {

class E1Register {
  public:
    using LogFn = std::function<void(std::string_view)>;

    E1Register(std::string managerFolder, std::string serial, LogFn log);

    struct Settings {
        std::uint8_t idleFirst = 0, idleSecond = 0;
        bool measure = false;  // '+' at the measurement request
        E1Channels::Enables enabled{};
    };
    // The unit's settings; nullopt when the file cannot be read or holds no
    // record of the unit (said once in the log until a record is found).
    std::optional<Settings> Refresh();
    // Only the channel names: a channel is enabled when its name, up to its
    // first zero byte and without blanks and control characters around it,
    // is not empty.
    std::optional<E1Channels::Enables> ReadChannelEnables();

    // '+' (signal) or '-' at the sync mark. False when nothing was written.
    bool WriteSignal(bool on);
    bool WriteQuality(std::uint8_t percent);
    // The end of a measurement: the pattern's file (when there is a pattern)
    // written whole, then '-' at the measurement request.
    void EndMeasurement(const std::optional<PairTable::Pair>& pattern);

    // The answer file of a measurement: "1" + serial in the manager folder.
    std::string PatternPath() const;

    // Gives the channels what a refresh read: the pattern, the enabled
    // channels, and a measurement begun on request ('+') or left off ('-').
    static void Apply(const Settings& s, E1Channels& channels);

  private:
    std::optional<E1Channels::Enables> Read(Settings* settings);

    std::string managerFolder_;
    std::string serial_;
    LogFn log_;
    bool noRecordSaid_ = false;
};

}  // namespace service
