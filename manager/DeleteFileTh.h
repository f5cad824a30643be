// The automatic deletion: keeps the archive within the administrator's
// limits. The age rule deletes the records of day folders at least
// `daysBeforeDelete` days old; the share rule deletes the records of whole
// day folders, oldest first, until the archive takes no more than
// `folderLimitPercent` per cent of its file system. Only records whose
// trailer carries the keep mark 'I' go (looked at and removed under the
// record lock, so an operator's keep is never lost to a race), with their
// index rows when the index is on.
//
// What it never does: follow a link or enter a subfolder below VoiceData,
// touch anything but regular files of day folders, count or delete staging
// entries (names beginning with "."), delete under an archive root that is
// empty or relative, or delete a record filed while the pass runs.
//
// A pass runs a few minutes after start when none ended in the last 20
// hours (the end of the last pass is kept in the manager folder), then 20
// hours after the previous one ended. "mutexconv" is held for one day
// folder at a time, so filing and the console server's searches wait at
// most for one folder.
//
// Lock order: "mutexconv", then TForm1::settingsLock (taken only for a copy
// of the settings, and never while "mutexconv" is held here).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "manager/ManagerSettings.h"
#include "platform/Worker.h"
#include "shared/RecordTail.h"

namespace manager {

class TForm1;

// Total bytes of the file system that holds `path`; nullopt when unknown.
std::optional<std::uint64_t> DiskTotalBytes(const std::string& path);

// What the worker reaches outside through replaceable functions, so tests
// can give any disk size and make deletions fail.
struct AutoDeleteSeams {
    std::function<std::optional<std::uint64_t>(const std::string& path)> diskTotal;  // empty: DiskTotalBytes
    shared::UnlinkAtFunction unlinkAt;                                                // empty: unlinkat
};

// What one pass did.
struct AutoDeletePass {
    std::uint64_t deleted = 0;         // records deleted
    std::uint64_t bytesFreed = 0;      // their sizes
    std::uint64_t kept = 0;            // records the rules reached that carry the keep mark
    std::uint64_t failures = 0;        // records that could not be deleted
    std::uint64_t foldersRemoved = 0;  // day folders removed
    std::uint64_t rowsDeleted = 0;     // index rows
    double longestHoldMs = 0;          // the longest hold of "mutexconv", in real time
    bool stopped = false;              // the stop came during the pass

    bool DidWork() const { return deleted != 0 || failures != 0 || foldersRemoved != 0; }
};

// The registry value (seconds) that moves the first pass after start, in
// the key of PKManager; tests and the demo make it short.
inline constexpr const char* kManagerRegistryKey = "SOFTWARE\\Phonark4\\PKManager";
inline constexpr const char* kFirstPassDelayValue = "autodeletedelay";
// The file in the manager folder holding the end of the last pass.
inline constexpr const char* kLastPassFileName = "autodelete.last";

class DeleteFileTh {
  public:
    static constexpr std::uint32_t kPassIntervalMs = 72000u * 1000u;  // 20 hours
    static constexpr std::uint32_t kFirstPassDelayMs = 300u * 1000u;  // 5 minutes

    DeleteFileTh(TForm1& hub, AutoDeleteLimits limits, AutoDeleteSeams seams = {});

    // The thread body: waits for each pass as the cadence says, runs it and
    // notes its end, until the stop (which ends a wait at once and a pass
    // between two folders).
    void Execute(std::stop_token stop);
    // One pass: the age rule, then the share rule. Logs one summary line to
    // PKManager.log when it did work.
    AutoDeletePass RunPass(std::stop_token stop = {});
    // Milliseconds from now until the first pass is due.
    std::uint32_t FirstWaitMs();

    std::uint32_t firstPassDelayMs = kFirstPassDelayMs;

  private:
    struct DayFolder {
        std::string name;  // yyyymmdd
        long dayNumber;    // days since 01.01.1970
    };
    // The day folders of VoiceData, oldest first; -1 when it cannot be opened.
    int OpenVoiceData(std::vector<DayFolder>& days);
    void AgeRule(int voiceFd, const std::vector<DayFolder>& days, AutoDeletePass& pass, std::stop_token stop);
    void ShareRule(AutoDeletePass& pass, std::stop_token stop);
    // Deletes the deletable records of one day folder and their rows, then
    // the folder when it is empty. The bytes freed; nullopt at stop.
    std::optional<std::uint64_t> CleanFolder(int voiceFd, const std::string& day, AutoDeletePass& pass,
                                             std::stop_token stop);
    // True when the file changed (was filed) after this pass began.
    bool NewSincePassStart(const struct stat& st) const;
    void LogOnce(const std::string& key, const std::string& line);
    void StoreLastPassEnd();

    TForm1& hub_;
    const AutoDeleteLimits limits_;
    AutoDeleteSeams seams_;
    std::set<std::string> logged_;
    std::map<std::string, std::uint64_t> keptIn_;  // keep-marked records per folder in this pass
    struct timespec passStart_ {};
    int failuresReported_ = 0;
    int foldersHeld_ = 0;  // folders this pass has held "mutexconv" for
};

// The body of the auto-delete worker for the settings loads.
platform::Worker::Body MakeDeleteFileTh(TForm1& hub, const AutoDeleteLimits& limits);

}  // namespace manager
