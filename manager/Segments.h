// Two services of the mover: cutting a recording that covered a transferred
// call into one segment file per matched call, and the play notice that
// tells the console server of each filed record.
//
// Both create their files whole inside TempData: the bytes go to a hidden
// temporary name there (".seg..." / ".notice...", which no watcher takes), are
// synced (a segment; a notice need not outlast a power loss), and the file is
// renamed within the folder to its real name. A
// reader therefore sees a segment or a notice only complete, under one
// rename event, and a new notice replaces an unread one of the same number
// at once. (Exclusive creation could not replace that old notice.)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "shared/DateTime.h"

namespace manager {

// The hidden temporary names of segment and notice files in TempData; only
// PKManager makes them, so what a kill leaves of them is removed at start.
inline constexpr std::string_view kSegmentTempPrefix = ".seg";
inline constexpr std::string_view kNoticeTempPrefix = ".notice";

using SegmentLog = std::function<void(std::string_view)>;

// One piece of a recording.
struct Segment {
    // The time of the list (0-based) whose call the piece belongs to; the
    // mover files it with that call's extension. Pieces left empty are
    // dropped, so indexes may have gaps.
    std::size_t index = 0;
    shared::DateTime start;
    std::string startText;     // "dd.mm.yyyy hh:mm:ss"
    std::uint64_t offset = 0;  // of its first audio byte in the recording
    std::uint32_t length = 0;  // audio bytes
};

// Cuts a recording of `size` bytes (44-byte header, then audio at 8000 bytes
// a second for KM units, else 16000) at the given times, in order: piece 1
// runs from the recording's start to the first time, piece k from time k-1
// to time k, the last piece to the end of the audio (the last time is no
// cut). A time before the previous cut counts as that cut, a piece ends at
// the end of the audio at the latest, and empty pieces are dropped. Empty
// when the name carries no start or there is no audio.
std::vector<Segment> ComputeSegments(std::string_view recordingName, std::uint64_t size,
                                     std::span<const shared::DateTime> times, bool km);

struct WrittenSegment {
    std::string name;          // in TempData
    std::uint32_t length = 0;  // audio bytes; the file is 44 bytes longer
    std::size_t index = 0;     // as Segment::index
};

// Writes the segment files of the recording `recordingName` in
// `tempDataFolder` (the unit family taken from the serial in the name) and
// deletes the recording only once every segment has been written, synced
// and checked. On any failure the segments written so far are removed, the
// recording stays as it was, the reason is logged and nullopt returned: the
// mover then files the recording whole. `claim`, when given, is asked for
// each segment's name before the segment appears in TempData; when it
// refuses (another mover holds a file of that name), the split fails as above.
std::optional<std::vector<WrittenSegment>> WriteSegmentFiles(
    const std::string& tempDataFolder, std::string_view recordingName, std::span<const shared::DateTime> times,
    const SegmentLog& log, const std::function<bool(const std::string& name)>& claim = {});

// The play-notice number shared by all movers of one PKManager (the hub owns
// it): 0 at start, so the notices run play1 .. play89, play0, play1 ...
class PlayNoticeCounter {
  public:
    std::uint32_t Next();

  private:
    std::atomic<std::uint32_t> value_{0};
};

// What one notice announces.
struct PlayNoticeRecord {
    std::string serial;
    std::string channel;         // two characters
    std::string lineName;        // UTF-8
    std::string startText;       // "dd.mm.yyyy hh mm ss"
    std::uint64_t fileSize = 0;  // of the filed recording, header included
    std::string tail;            // the trailer's text form (200 bytes)
};

// Takes the named mutex "muaddtofile" (lock files in `locksFolder`, empty:
// the default), steps the counter and writes play<N> into `tempDataFolder`,
// then releases the mutex. The duration is the audio after the 44-byte
// header at the family's byte rate. The notice's file name, or nullopt (and
// a log line) when it could not be written or `stop` came first.
std::optional<std::string> WritePlayNotice(const std::string& tempDataFolder, const std::string& locksFolder,
                                           platform::Clock& clock, PlayNoticeCounter& counter,
                                           const PlayNoticeRecord& record, const SegmentLog& log,
                                           std::stop_token stop = {});

}  // namespace manager
