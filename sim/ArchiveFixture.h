// An archive made by code for the tests and benchmarks of the automatic
// deletion: day folders named relative to a "today", records with their
// trailer (kept or deletable, of any size: large ones are sparse, so a
// hundred gigabytes cost no disk), the calls rows that match them, and the
// odd entries an archive collects (short names, files without a trailer,
// folders that are no date, links, a FIFO, staging files).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/IndexDb.h"
#include "shared/DateTime.h"

namespace sim {

struct FixtureRecord {
    std::string line = "L1";  // raw line name; the file name gets it with the replaced characters
    std::string time = "090507";  // hhmmss
    bool kept = false;
    std::uint64_t size = 1000;  // whole file, trailer included (at least 244)
    // More than one gives the further extensions their IEXT 2 rows, a second apart each.
    std::vector<std::string> extensions = {"101"};
};

class ArchiveFixture {
  public:
    // The archive lives in <archiveRoot>/VoiceData; `today` is the local
    // date the ages count from.
    ArchiveFixture(std::string archiveRoot, const shared::DateTime& today);

    const std::string& ArchiveRoot() const { return archiveRoot_; }
    std::string VoiceData() const;
    // yyyymmdd of the day `daysAgo` days before today (negative: after it).
    std::string DayName(int daysAgo) const;
    std::string DayFolder(int daysAgo) const;

    // Creates the day folder; its path.
    std::string AddDay(int daysAgo);
    // Writes the record (header, silent audio, trailer) into its day folder,
    // sparse when it is large, and notes its calls rows. Its path.
    std::string AddRecord(int daysAgo, const FixtureRecord& record);
    // The file name of a record: <line name with replacements><hhmmss>.wav.
    static std::string FileName(const FixtureRecord& record);

    // A file of `bytes` in the day folder (a short name, no trailer, ...).
    std::string AddFile(int daysAgo, const std::string& name, const std::string& bytes);
    // The same, anywhere below VoiceData (`relative` may name a subfolder).
    std::string AddFileAt(const std::string& relative, const std::string& bytes);
    std::string AddFifo(int daysAgo, const std::string& name);
    // A folder below VoiceData (a name that is no date, ".converting", a
    // subfolder "yyyymmdd/sub").
    std::string AddFolder(const std::string& relative);
    // A symbolic link below VoiceData pointing at `target`.
    std::string AddLink(const std::string& relative, const std::string& target);

    // The calls rows of every record added so far, as the mover writes them.
    const std::vector<platform::CallRow>& Rows() const { return rows_; }
    // Hands them over and forgets them (for archives too large to keep them all).
    std::vector<platform::CallRow> TakeRows() { return std::exchange(rows_, {}); }
    // Inserts them into <databaseFolder>/Records.db in one transaction.
    bool WriteIndex(const std::string& databaseFolder, std::string* error = nullptr) const;

    // An identical copy of a whole archive folder (hard links are not
    // used: a deletion in one must leave the other).
    static bool CopyTree(const std::string& from, const std::string& to);

  private:
    std::string archiveRoot_;
    shared::DateTime today_;
    std::vector<platform::CallRow> rows_;
};

// Writes one record file: a 44-byte A-law header, zero audio and the file
// form of a trailer with the given mark, `size` bytes in all (sparse).
bool WriteRecordFile(const std::string& path, std::uint64_t size, bool kept, const std::string& number = "");

}  // namespace sim
