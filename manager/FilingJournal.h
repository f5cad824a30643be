// The filing journal: one small file per record on its way into the archive
// whose play notice or index rows are not written yet, in
// PKManager/journal/. A mover writes its entry (synced) once the record is
// built in its staging file and before it is put in place; it rewrites the
// entry when the notice is out and removes it once the rows are in. What a
// kill leaves is finished at the next start from the entry alone, step by
// step, each step done at most once:
//   - the staging file still there: the record was not put in place yet;
//     it is put in place now and its recording deleted from TempData;
//   - the staging file gone: the record is found in its day folder by the
//     staging file's inode (the rename keeps it), its recording deleted;
//   - then the notice (unless one for the same record still waits in
//     TempData) and the rows (never doubled: see InsertCallRows).
// An entry whose rows could not be written (the index unreachable or being
// rebuilt) stays until they can.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/Segments.h"
#include "platform/IndexDb.h"

namespace manager {

inline constexpr std::string_view kJournalFolderName = "journal";
inline constexpr std::string_view kJournalSuffix = ".j";

struct JournalEntry {
    std::string recording;    // its name in TempData
    std::string lineName;     // UTF-8
    std::string archiveRoot;  // the archive it is filed into
    std::string staging;      // the staging file it is built in
    std::uint64_t device = 0, inode = 0;  // of the staging file
    // The record is in place and its recording deleted; the notice and the
    // rows below are those of the second it was filed under.
    bool placed = false;
    // The notice and the rows as for the record's own start; a record moved
    // to a later second gets them moved by as much (ShiftedBy).
    bool noticePending = true;
    PlayNoticeRecord notice;
    bool rowsPending = false;
    std::vector<platform::CallRowInput> rows;

    bool operator==(const JournalEntry&) const = default;
};

// The text of an entry and back; nullopt for a text that is not one.
std::string EncodeJournalEntry(const JournalEntry& entry);
std::optional<JournalEntry> DecodeJournalEntry(std::string_view text);

// The notice's start and the rows moved on by `seconds` (a record filed
// under a later second because its own was taken).
void ShiftEntry(JournalEntry& entry, int seconds);

class FilingJournal {
  public:
    explicit FilingJournal(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Folder() const { return folder_; }
    // Writes the entry whole under a temporary name and renames it into
    // place; `durable` syncs it first. False (errno kept) on failure.
    bool Write(const JournalEntry& entry, bool durable) const;
    void Remove(const std::string& recording) const;
    // Every entry; an unreadable one is removed and named in `bad`.
    std::vector<JournalEntry> ReadAll(std::vector<std::string>* bad = nullptr) const;

  private:
    std::string PathOf(const std::string& recording) const;
    std::string folder_;
};

}  // namespace manager
