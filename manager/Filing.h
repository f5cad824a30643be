// Filing a finished recording from TempData into the archive, with its
// trailer: either as recorded (MoveWithoutConversion) or converted into the
// archive format (ConvertRecording).
//
// The recording in TempData is only ever read: every record (as recorded or
// converted) is built in a staging file under
// <archive root>/VoiceData/.converting, outside every day folder, and put
// in place with one rename, so filing the same recording again after a crash
// at any instant gives the same record, with one trailer.
//
// Readers that hold "mutexconv" (the automatic deletion, the console
// server's searches) only ever see whole records: a record reaches its day
// folder by one rename, with its trailer already in it, while "mutexconv" is
// held. A conversion is written into a staging file under
// <archive root>/VoiceData/.converting, outside every day folder, and takes
// the mutex only to put the finished file in place.
//
// An existing record is never replaced: when the name is taken, the record
// goes under the next free second, and the caller learns the name and start
// it was filed under. The recording in TempData is deleted only once its
// record is in place; whatever fails before, it stays there unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/acm/WaveFormat.h"
#include "shared/DateTime.h"

namespace manager {

// Renames `from` to `to` without ever replacing `to`: 0 on success, else the
// errno (EEXIST when `to` exists, EXDEV across file systems).
using RenameFunction = std::function<int(const std::string& from, const std::string& to)>;
int RenameNoReplaceErrno(const std::string& from, const std::string& to);

inline constexpr std::string_view kArchiveMutexName = "mutexconv";
inline constexpr std::string_view kStagingFolderName = ".converting";
inline constexpr std::string_view kStagingSuffix = ".part";
// Hidden files of filing in day folders: a record built there when the
// staging folder cannot be used, or a copy across file systems.
inline constexpr std::string_view kDayStagingPrefix = ".filing";

// The staging file of a recording: <archiveRoot>/VoiceData/.converting/<name>.part.
std::string StagingPathOf(const std::string& archiveRoot, const std::string& recordingName);

struct FilingContext {
    std::string archiveRoot;     // the setting; records go to <archiveRoot>/VoiceData/<yyyymmdd>/
    std::string tempDataFolder;  // where the recordings are
    std::string lockFolder;      // folder of the named mutexes; empty: the install's
    platform::Clock* clock = &platform::RealClock();
    // Receives each whole PKManager.log line (date and time in front, no line end).
    std::function<void(std::string_view line)> log;
    std::stop_token stop;
    RenameFunction rename;  // empty: RenameNoReplaceErrno
    // Called with the built staging file just before it is put in place
    // (the caller notes it in its journal); false leaves the recording in
    // TempData and drops the staging file.
    std::function<bool(const std::string& stagingPath)> staged;

    // Bounds of the retries, each `retryDelayMs` apart.
    int openTries = 200;    // opening the recording or the new file
    int moveTries = 100;    // putting the record in place
    int deleteTries = 200;  // deleting the recording once it is filed
    std::uint32_t retryDelayMs = 10;
    // Seconds past its own start that a record may move to when names are taken.
    int maxShiftSeconds = 60;
};

enum class FilingOutcome {
    Filed,             // in the archive with its trailer, converted when asked
    FiledUnconverted,  // the conversion failed: filed as recorded, with its trailer
    LeftInTempData,    // nothing filed; the recording is unchanged in TempData
    Stopped,           // the stop came first; the recording is unchanged in TempData
};

struct FiledRecord {
    FilingOutcome outcome = FilingOutcome::LeftInTempData;
    std::string path;      // the archive file
    std::string day;       // its day folder's name, yyyymmdd
    std::string timeText;  // the time part of its file name
    // The start the record is filed under: the recording's own start moved
    // by `shiftSeconds`. nullopt when the name's time does not read as one
    // (the record then keeps the name's own texts and is never moved).
    std::optional<shared::DateTime> start;
    int shiftSeconds = 0;
    bool sourceLeft = false;  // filed, but the recording could not be deleted from TempData

    bool Filed() const {
        return outcome == FilingOutcome::Filed || outcome == FilingOutcome::FiledUnconverted;
    }
};

// Files the recording as it is: its header (with the sizes of the audio it
// counts, never more than the file holds), that audio and the trailer (file
// form of `tailText`). When the record cannot be put in place, the recording
// stays in TempData unchanged.
FiledRecord MoveWithoutConversion(const FilingContext& ctx, const std::string& recordingName,
                                  const std::string& lineName, const std::string& tailText);

// Converts the recording (PCM 8-bit mono for a KM line, else A-law or, with
// `muLaw`, mu-law stereo) into `target`, writes the header, the audio and the
// trailer, files the record and deletes the recording. A conversion that
// fails at any stage is logged and the recording is filed as recorded.
FiledRecord ConvertRecording(const FilingContext& ctx, bool muLaw, bool isKM,
                             const platform::acm::WaveFormat& target, const std::string& recordingName,
                             const std::string& lineName, const std::string& tailText);

// Puts a staging file built by an earlier run in place and deletes its
// recording from TempData (what filing does after `staged`).
FiledRecord PlaceStaged(const FilingContext& ctx, const std::string& stagingPath,
                        const std::string& recordingName, const std::string& lineName);

// The record an earlier run put in place from the staging file with this
// device and inode (a rename keeps them): looked for under each name the
// record may have taken. nullopt when none holds it.
std::optional<FiledRecord> FindPlaced(const FilingContext& ctx, const std::string& recordingName,
                                      const std::string& lineName, std::uint64_t device, std::uint64_t inode);

}  // namespace manager
