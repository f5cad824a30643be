// A walk of the archive for record searches without the index: the day
// folders <root>/VoiceData/<yyyymmdd> inside a day and time window, and in
// them the records whose names, headers and trailers pass the search's
// tests. The archive lock is taken for one day folder at a time (and, in a
// large folder, for one piece of it at a time) only while names are listed
// and trailers read; the records found are handed on with no lock held
// (days ascending, by file name within a day), so a slow reader of the
// results never stops the archive manager. Nothing is
// followed through a link, files are opened read-only, regular files only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/RecordTail.h"

namespace shared {

struct ArchiveRecord {
    std::string day;       // yyyymmdd, the day folder's name
    std::string time;      // hhmmss from the file name
    std::string lineName;  // the file name without its last 10 characters
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::uint32_t bytesPerSecond = 0;  // the header's average
    std::int64_t seconds = 0;          // (file size - 44) / the average (at least 1000)
    RecordTail tail;

    // "dd.mm.yyyy hh:mm:ss"
    std::string StartText() const;
};

struct ArchiveScanFilter {
    int firstDay = 0, lastDay = 0;  // yyyymmdd
    int timeFrom = 0, timeTo = 0;   // hhmmss on the first and the last day
    // Each list is a test only when set.
    std::optional<std::vector<std::string>> lines, extensions, numbers;
    // The visible extensions of a restricted user; unset for a user who sees all.
    std::optional<std::vector<std::string>> allowed;
};

// True when a record of this trailer passes the number, extension and user
// tests (the day, time and line tests are the walk's own).
bool ArchiveRecordPasses(const RecordTail& tail, const ArchiveScanFilter& filter);

// A holder of the archive lock; the walk drops it to release the lock.
using ArchiveLock = std::function<std::shared_ptr<void>()>;
// Gets each record found; false ends the walk.
using ArchiveSink = std::function<bool(const ArchiveRecord&)>;

enum class ArchiveScanEnd {
    kDone,
    kNoArchive,  // VoiceData is missing or cannot be listed
    kEnded,      // the sink asked to end
};

// The records of each day folder are read in pieces of at most this many
// names per hold of the lock.
inline constexpr std::size_t kArchiveScanPiece = 256;

ArchiveScanEnd ScanArchive(const std::filesystem::path& archiveRoot, const ArchiveScanFilter& filter,
                           const ArchiveLock& lock, const ArchiveSink& sink);

// Reads one archive file's header fields and trailer (the record's name
// parts are the caller's); nullopt when it is no regular file, byte 12 is
// not 'f' or it carries no trailer.
std::optional<ArchiveRecord> ReadArchiveRecord(int dirFd, const std::string& fileName);

}  // namespace shared
