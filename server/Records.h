// The record requests of the consoles: the record query ('d', answered on
// the console's push port), fetch ('i'), comment ('m'), delete ('n'), keep
// flag ('r') and the call statistics ('z').
//
// Locks: none of the in-process locks is held by these requests. In the
// index mode the query's read transaction is its snapshot; in the archive
// mode the archive lock "mutexconv" is held per day folder (per piece of a
// large one) only while names are listed and trailers read, never while
// anything is written to a console. A record's trailer is changed or its
// file deleted under the record lock of shared/RecordTail.h, the one the
// automatic deletion takes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/IndexDb.h"
#include "platform/Net.h"
#include "shared/ArchiveScan.h"
#include "shared/RecordKey.h"

namespace platform {
class NamedMutex;
}
namespace shared {
struct UserData;
}

namespace server {

class TForm1;
struct StateSnapshot;
struct RequestContext;

void RegisterRecordHandlers(TForm1& hub);

// What records a console's user may see: all of them, or only those with an
// extension in `allowed`. A peer without a known user sees none.
struct Visibility {
    bool restricted = true;
    std::vector<std::string> allowed;
};
Visibility PeerVisibility(const TForm1& hub, const std::string& peer, const StateSnapshot& state);
// What `user` of `state` may see: the first user (the administrator) and a
// user without extensions see every record.
Visibility UserVisibility(const shared::UserData& user, const StateSnapshot& state);

// A day and a time of a search window as the requests give them.
struct QueryDay {
    std::string text;  // yyyymmdd
    int value = 0;
};
struct QueryTime {
    std::string text;  // hh:mm:ss
    int value = 0;     // hhmmss
};
// "dd.mm.yyyy" (day 1-2, month 4-5, year 7-10, digits); nullopt otherwise.
std::optional<QueryDay> ParseQueryDay(const std::string& s);
// Digit pairs at 1-2, 4-5 and 7-8, any separators; nullopt otherwise.
std::optional<QueryTime> ParseQueryTime(const std::string& s);

// A record search: its window and its filters (each a test only when set).
struct RecordWindow {
    QueryDay fromDay, toDay;
    QueryTime fromTime, toTime;
    std::optional<std::vector<std::string>> lines, extensions, numbers;
};
// The index query of a search: its window, lines and numbers (the
// extensions are tested on the rows read).
platform::RecordQuery IndexQueryOf(const RecordWindow& w);
// The archive walk's filter of a search for a user who sees `v`.
shared::ArchiveScanFilter ArchiveFilterOf(const RecordWindow& w, const Visibility& v);

// One record of an index walk: a row of its own (IEXT 0 or 1), or a call
// that several extensions took part in: its IEXT 0 row with the IEXT 2 rows
// of the same line that follow it.
struct IndexRecord {
    bool merged = false;
    std::string extensions;    // merged: "101,102,103" (the IEXT 0 row's first); else the row's EXT
    std::int64_t seconds = 0;  // merged: the summed LENGTH
};

// Turns the rows of an index query, walked newest first
// (IndexDb::QueryRecords), into records: an IEXT 2 row opens or joins the
// pending group of its line and yields nothing; the line's next IEXT 0 row
// closes the group into one merged record. Rows of other IEXT values yield
// nothing; groups still open at the end are dropped.
class IndexCallMerger {
  public:
    enum class Step {
        kNone,       // the row yields no record (yet)
        kRecord,     // `out` is the record that stands at this row
        kBadLength,  // a LENGTH that is no time: the walk cannot go on
    };
    Step Take(const platform::CallRow& row, IndexRecord& out);

  private:
    struct Group {
        std::string extensions;
        std::int64_t seconds = 0;
    };
    std::map<std::string, Group> pending_;  // at most one per line
};

// The archive lock of a walk of the archive (ScanArchive): `mutex`
// ("mutexconv") taken for each piece; between two pieces an archive manager
// that waits goes first. `mutex` must outlive the walk; a stop ends a wait.
shared::ArchiveLock ArchiveWalkLock(platform::NamedMutex& mutex, std::stop_token stop = {});

// True when `key` names a record the user may see: its trailer's
// extensions (the archive search's test) or, when the index is written,
// the extensions of its index rows (read through `db` when the caller has
// the index open already, otherwise through an open of its own).
bool RecordVisible(const StateSnapshot& state, const Visibility& v, const shared::RecordKey& key,
                   platform::IndexDb* db = nullptr);

// The most keys one DeleteRecords request may carry.
inline constexpr long long kMaxDeleteKeys = 10000;

// Rows of the index mode kept in memory before they go to a temporary file.
inline constexpr std::size_t kRowsInMemory = 20000;

void QueryRecords(RequestContext& c);
void FetchRecord(RequestContext& c);
void SetComment(RequestContext& c);
void DeleteRecords(RequestContext& c);
void SetKeepFlag(RequestContext& c);
void CallStatistics(RequestContext& c);

// Finished rows of one answer: fixed-size byte rows kept in memory up to a
// limit, beyond it in an unnamed temporary file, read back in order.
class RowSpool {
  public:
    RowSpool(std::size_t rowSize, std::size_t rowsInMemory);
    ~RowSpool();
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    bool Append(std::string_view row);
    std::size_t Rows() const { return rows_; }
    bool Spilled() const { return fd_ >= 0; }
    // Rows [from, from + n) back to back; false when they cannot be read.
    bool Read(std::size_t from, std::size_t n, std::string& out);

  private:
    std::size_t rowSize_, rowsInMemory_;
    std::size_t rows_ = 0;
    std::string memory_;
    int fd_ = -1;
};

}  // namespace server
