// The index of the archive: table calls in the SQLite file Records.db in the
// database folder, one row per archived record (several for a call that
// several extensions took part in, one per piece of a split recording).
// PKManager's movers and its automatic deletion write it while PKHttp queries
// and changes it, each on its own connection: the file is kept in WAL mode so
// readers never block writers, and every connection waits up to a busy
// timeout for the others. Texts are UTF-8; every value is a bound parameter.
//
// InsertCallRow and DeleteCallRow are the two operations of the archive
// manager on the index; InsertCallRow also writes the record into the SQL
// Server database when one is configured (platform/SqlServerLink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SqlServerLink.h"

namespace platform {

inline constexpr const char* kIndexDbFileName = "Records.db";

// One row of table calls, columns in table order.
struct CallRow {
    std::string co;      // the line name (raw, as the mover holds it)
    std::string date;    // yyyymmdd, the day folder of the record
    std::string time;    // hh:mm:ss, the start
    std::string length;  // hh:mm:ss, the duration
    std::string ext;     // one extension or several joined with ","
    std::int64_t iext = 0;
    std::string number;
    std::string callerId;
    std::string comment = " ";
    std::int64_t notAutoDel = 0;

    bool operator==(const CallRow&) const = default;
};

// What one batch deletion of records' rows removed.
struct RecordRowsDeleted {
    std::size_t rows = 0;           // rows at the records' own times
    std::size_t extensionRows = 0;  // IEXT 2 rows of the runs after them
    std::size_t Total() const { return rows + extensionRows; }
};

// The longest run of IEXT 2 rows taken as one record's further extensions.
inline constexpr std::size_t kMaxExtensionRows = 100;

// A record query's selection: the days and times of its window, and the
// lines and numbers it is restricted to (each only when set). Every value
// is bound as a parameter.
struct RecordQuery {
    std::string fromDate, toDate;  // yyyymmdd
    std::string fromTime, toTime;  // hh:mm:ss, on the first and on the last day
    std::optional<std::vector<std::string>> lines;    // CO one of them
    std::optional<std::vector<std::string>> numbers;  // NUMBER or CALLERID one of them
};
// The most items a query list binds; longer lists are cut.
inline constexpr std::size_t kMaxQueryListItems = 10000;

// One group of the call statistics; durations in seconds.
struct CallTotals {
    std::string name;
    std::int64_t incomingCount = 0, incomingSeconds = 0;
    std::int64_t outgoingCount = 0, outgoingSeconds = 0;
    std::int64_t AllCount() const { return incomingCount + outgoingCount; }
    std::int64_t AllSeconds() const { return incomingSeconds + outgoingSeconds; }
    bool operator==(const CallTotals&) const = default;
};

struct IndexDbOptions {
    // How long a statement waits for the other writers before it fails.
    int busyTimeoutMs = 30000;
};

class IndexDb {
  public:
    // Opens <folder>/Records.db and creates the file, table calls and its
    // indexes when they are missing. The folder itself must exist. nullptr
    // on failure, with the reason in `error`.
    // `damaged`, when given, tells whether the failure says the file is no
    // database or a malformed one (rather than busy, missing or unwritable).
    static std::unique_ptr<IndexDb> Open(const std::string& folder, std::string* error = nullptr,
                                         const IndexDbOptions& options = {}, bool* damaged = nullptr);
    // Opens <folder>/Records.db only when it is there: never creates it.
    static std::unique_ptr<IndexDb> OpenExisting(const std::string& folder, std::string* error = nullptr,
                                                 const IndexDbOptions& options = {});
    ~IndexDb();
    IndexDb(const IndexDb&) = delete;
    IndexDb& operator=(const IndexDb&) = delete;

    bool Insert(const CallRow& row, std::string* error = nullptr);
    // Every row in one transaction: all of them or none.
    bool InsertAll(std::span<const CallRow> rows, std::string* error = nullptr);

    // Every row that the table does not hold yet, in one transaction: a row
    // is held when one of the same DATE, TIME and IEXT has a CO naming the
    // same line (as it stands or with the characters file names cannot hold
    // replaced, as a row rebuilt from an archive file name has it). So rows
    // written again after a crash, or once by the mover and once from the
    // archive, are never doubled. The number added; nullopt on failure.
    std::optional<std::size_t> InsertAllOnce(std::span<const CallRow> rows, std::string* error = nullptr);
    // True when the last failure said the file is no database or malformed.
    bool Damaged() const;

    // Deletes, in one transaction, the rows of `date` and `time` whose CO
    // `matches` accepts. The number of rows deleted; nullopt on failure.
    std::optional<std::size_t> DeleteRows(std::string_view date, std::string_view time,
                                          const std::function<bool(std::string_view co)>& matches,
                                          std::string* error = nullptr);

    // Deletes, in one transaction, the rows of each archived file of the
    // day folder `day` (names <line name><hhmmss>.wav; other names have no
    // rows): the rows DeleteCallRow deletes, and after them the run of IEXT 2
    // rows of the same line that readers merge into that record (the rows
    // that follow it in date and time up to the line's next row of another
    // IEXT, at most kMaxExtensionRows, not past the next day). nullopt on
    // failure, when nothing is deleted.
    std::optional<RecordRowsDeleted> DeleteRecordRows(std::string_view day,
                                                      std::span<const std::string> archiveFileNames,
                                                      std::string* error = nullptr);

    // ---- what the console server asks of the index ----

    // The rows of a record query, newest first (DATE, TIME, insertion order,
    // all descending). The count and the rows come from one read
    // transaction, so `begin` gets the number of rows `visit` will see (an
    // empty `begin` leaves the count out). A
    // false from `visit` ends the walk (the call then returns true).
    bool QueryRecords(const RecordQuery& query, const std::function<void(std::size_t total)>& begin,
                      const std::function<bool(const CallRow&)>& visit, std::string* error = nullptr);
    // Sets COMMENT, or NOTAUTODEL, of the rows of one record (DATE, TIME and
    // CO equal). The number of rows changed; nullopt on failure.
    std::optional<std::size_t> UpdateComment(std::string_view date, std::string_view time, std::string_view co,
                                             std::string_view comment, std::string* error = nullptr);
    std::optional<std::size_t> UpdateKeepFlag(std::string_view date, std::string_view time, std::string_view co,
                                              bool keep, std::string* error = nullptr);
    // The EXT values of one record: its own rows and the run of IEXT 2 rows
    // of its line that follow it (at most kMaxExtensionRows, up to the
    // line's next row of another IEXT). Empty when the record has no row.
    std::optional<std::vector<std::string>> RecordExtensions(std::string_view date, std::string_view time,
                                                             std::string_view co, std::string* error = nullptr);
    // Call totals of the days [fromDate, toDate] grouped by EXT or, when
    // `byLine`, by CO, in the group's text order. Rows whose EXT is empty or
    // only blanks count nowhere. With `visible`, only rows whose EXT it
    // accepts count (and, by EXT, only such groups appear).
    std::optional<std::vector<CallTotals>> CallStatistics(std::string_view fromDate, std::string_view toDate,
                                                          bool byLine,
                                                          const std::function<bool(std::string_view ext)>& visible = {},
                                                          std::string* error = nullptr);

    // Calls `visit` for each row whose DATE lies in [fromDate, toDate]
    // (yyyymmdd, both included), ordered by DATE and TIME. False on failure.
    bool ForEachInDays(std::string_view fromDate, std::string_view toDate,
                       const std::function<void(const CallRow&)>& visit, std::string* error = nullptr);

  private:
    struct Impl;
    explicit IndexDb(std::unique_ptr<Impl> impl);
    static std::unique_ptr<IndexDb> OpenFile(const std::string& folder, bool create, std::string* error,
                                             const IndexDbOptions& options, bool* damaged = nullptr);
    std::unique_ptr<Impl> impl_;
};

using IndexLog = std::function<void(std::string_view)>;

// What the mover knows of one index row. The start and the duration come as
// "hh mm ss" (the duration as FormatDuration writes it, hours possibly of
// three digits); "hh:mm:ss" is accepted as well.
struct CallRowInput {
    std::string lineName;  // raw line name, UTF-8
    std::string day;       // yyyymmdd
    std::string startTime;
    std::string duration;
    std::string ext;
    std::int64_t iext = 0;
    std::string number;
    std::string callerId;
};

struct InsertCallRowResult {
    bool callsRow = false;              // the calls row was written
    bool sqlServerTried = false;        // a server is configured
    std::optional<long> sqlServerRows;  // Records rows written; nullopt on failure or when not tried
};

// Writes the calls row of one archived record into <databaseFolder>/Records.db
// and, when `sql.server` is not empty, its Records row(s) into the SQL Server
// database. Each on a connection of its own for this call. A failure never
// stops the caller: it is written to `log` (without any password) and shows
// in the result.
// `callsRow` false writes only the SQL Server rows.
InsertCallRowResult InsertCallRow(const std::string& databaseFolder, const SqlServerLinkSettings& sql,
                                  const CallRowInput& row, const IndexLog& log,
                                  const IndexDbOptions& options = {}, bool callsRow = true);

struct InsertCallRowsResult {
    bool callsRows = false;  // every readable row is in table calls (added now or before)
    bool damaged = false;    // Records.db is no database or malformed
};

// The calls rows of one archived record, in one transaction and never
// doubled (IndexDb::InsertAllOnce), then, once they are in and a server is
// configured, its SQL Server rows. Failures go to `log`.
InsertCallRowsResult InsertCallRows(const std::string& databaseFolder, const SqlServerLinkSettings& sql,
                                    std::span<const CallRowInput> rows, const IndexLog& log,
                                    const IndexDbOptions& options = {});

// Renames <databaseFolder>/Records.db (and its WAL files) to the same name
// with `suffix` appended, so a new file can be made. False (errno kept) when
// it cannot be renamed.
bool SetIndexAside(const std::string& databaseFolder, const std::string& suffix, std::string* asideName);

// Deletes the calls rows of the archived file `archiveFileName`
// (<line name><hhmmss>.wav) in the day folder `day` (yyyymmdd): the rows of
// that day and time whose CO is the file's line name either as it stands or
// once the characters that file names cannot hold are replaced, whatever
// their IEXT. The number of rows deleted; nullopt (and a log line) on failure.
std::optional<std::size_t> DeleteCallRow(const std::string& databaseFolder, std::string_view day,
                                         std::string_view archiveFileName, const IndexLog& log,
                                         const IndexDbOptions& options = {});

// Deletes the rows of the archived files `archiveFileNames` of the day
// folder `day` in one transaction on one connection (IndexDb::
// DeleteRecordRows). Records.db is never created: when it is missing, or on
// any failure, nothing is deleted and the reason goes to `log`.
std::optional<RecordRowsDeleted> DeleteRecordRows(const std::string& databaseFolder, std::string_view day,
                                                  std::span<const std::string> archiveFileNames,
                                                  const IndexLog& log, const IndexDbOptions& options = {});

// "hh mm ss" (or "hh:mm:ss", any number of hour digits) -> hours, minutes and
// seconds; nullopt for anything else.
struct ClockTime {
    int hours = 0, minutes = 0, seconds = 0;
    std::int64_t TotalSeconds() const { return hours * 3600LL + minutes * 60LL + seconds; }
};
std::optional<ClockTime> ParseClockText(std::string_view text);
// hh:mm:ss (hours of at least two digits).
std::string FormatClockText(const ClockTime& t);

}  // namespace platform
