// The filing of one finished recording: the mover that the recording
// watcher starts for it. It takes a snapshot of the settings, deletes a
// recording that is too short, learns the call's numbers, applies the
// recording rules, cuts a transferred call into its pieces, files each
// record in the archive with its trailer (converted into the archive format
// when that differs), announces it with a play notice and writes its index
// rows. A recording that is not kept is deleted; one that cannot be filed
// now (no archive folder, a failed move) stays in TempData and is tried
// again at the next rescan.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "manager/CallNumbers.h"
#include "manager/Filing.h"
#include "manager/ManagerSettings.h"
#include "manager/RecordingParts.h"
#include "manager/Segments.h"
#include "platform/IndexDb.h"

namespace manager {

class TForm1;

// What the watcher hands to a mover.
struct FinishedRecording {
    std::string fileName;  // in TempData, first character "0"
    std::string lineName;  // trimmed line name (UTF-8); empty when the unit is not registered
    bool isKM = false;     // KM unit: PCM mono, 8000 bytes a second

    bool operator==(const FinishedRecording&) const = default;
};

// Recordings below this size hold no second of audio: deleted whatever the settings say.
inline constexpr std::uint64_t kSmallestRecording = 8045;
// The audio of a TempData recording is counted from this byte.
inline constexpr std::uint64_t kRecordingHeaderBytes = 44;

class MoveFileTh {
  public:
    MoveFileTh(TForm1& hub, FinishedRecording recording);

    // Files the recording; returns when it is filed, deleted or left.
    void Execute(std::stop_token stop);
    // The pieces of the recording that this mover took in hand while it cut them.
    const std::vector<std::string>& Claimed() const { return claimed_; }

    // The settings snapshot that the index rows use.
    bool windowsAuthorization = false;
    std::string sqlServer, sqlUser, sqlPassword;
    const std::string lineName;
    const std::string fileName;
    const bool isKM;

  private:
    // The day, start and time of a record under its own name.
    struct Base {
        std::string day;        // yyyymmdd
        std::string startText;  // "dd.mm.yyyy hh mm ss"
        std::string timeText;   // "hh:mm:ss" (or the name's own text)
        std::optional<shared::DateTime> start;
    };
    static Base BaseOf(const std::string& name);

    // Step by step, in the order of the filing.
    bool ReadIpFormat();
    bool LearnNumbers(std::uint64_t size);
    void FileWhole(std::uint64_t size);
    void FileSegments(const std::vector<WrittenSegment>& segments);

    // Files one record (journal entry, placement, notice, rows); false when
    // it stays in TempData.
    bool FileOne(const std::string& name, const std::string& tail, std::uint64_t noticeSize,
                 std::vector<platform::CallRowInput> rows);
    platform::CallRowInput Row(const std::string& day, const std::string& time, std::uint64_t audioBytes,
                               const std::string& ext, std::int64_t iext) const;

    bool DeleteRecording(const std::string& name);
    void LeaveForLater(const std::string& why);
    FilingContext Context() const;

    TForm1& hub_;
    std::stop_token stop_;
    ManagerSettings s_;  // the snapshot, with its own copy of the archive formats
    RecordingParts parts_;
    std::string path_;
    std::uint32_t byteRate_ = 16000;
    bool muLaw_ = false;
    bool g729_ = false;
    CallNumbers numbers_;
    std::optional<std::vector<WrittenSegment>> segments_;
    std::vector<std::string> claimed_;
};

}  // namespace manager
