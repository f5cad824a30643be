// Filling a new index from the archive itself: every record's file name
// gives its line, day and start, its header the duration, its trailer the
// numbers, the extensions, the comment and the keep mark. Used when
// Records.db turned out to be no database or a malformed one and was set
// aside; filing goes on meanwhile (rows are never doubled, see
// IndexDb::InsertAllOnce).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/IndexDb.h"

namespace manager {

// The row of one archive file <line name><hhmmss>.wav in day folder `day`;
// nullopt when the file is no record (no such name, no WAVE header).
std::optional<platform::CallRow> RowOfArchiveFile(const std::string& path, const std::string& day,
                                                  const std::string& fileName);

struct RebuildResult {
    std::uint64_t days = 0;
    std::uint64_t files = 0;  // records looked at
    std::uint64_t added = 0;  // rows added
    bool complete = false;    // every day folder done (not stopped, no failure)
};

// Adds the rows of every record under <archiveRoot>/VoiceData to the index in
// `databaseFolder`, one transaction per day folder, oldest first. `progress`
// receives a Russian line for PKManager.log now and then.
RebuildResult RebuildIndexFromArchive(const std::string& archiveRoot, const std::string& databaseFolder,
                                      const std::function<void(const std::string&)>& progress,
                                      std::stop_token stop);

}  // namespace manager
