#include "platform/IndexDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shared/ArchiveLayout.h"
#include "shared/Text.h"

namespace platform {

namespace {

// Schema version kept in the file's user_version; 0 means a new file.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS calls ("
    " CO TEXT, \"DATE\" TEXT, \"TIME\" TEXT, LENGTH TEXT, EXT TEXT, IEXT INTEGER,"
    " NUMBER TEXT, CALLERID TEXT, COMMENT TEXT, NOTAUTODEL INTEGER);"
    // Record queries select by day and time, or by line within days.
    "CREATE INDEX IF NOT EXISTS calls_date_time ON calls(\"DATE\", \"TIME\");"
    "CREATE INDEX IF NOT EXISTS calls_line ON calls(CO, \"DATE\", \"TIME\");";

constexpr const char* kInsert =
    "INSERT INTO calls (CO, \"DATE\", \"TIME\", LENGTH, EXT, IEXT, NUMBER, CALLERID, COMMENT, NOTAUTODEL)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr const char* kColumns =
    "CO, \"DATE\", \"TIME\", LENGTH, EXT, IEXT, NUMBER, CALLERID, COMMENT, NOTAUTODEL";

// A prepared statement, finalized when it goes out of scope.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* get() { return stmt_; }
    void Text(int i, std::string_view v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int Step() { return sqlite3_step(stmt_); }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string ColumnText(int i) {
        const auto* p = sqlite3_column_text(stmt_, i);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

CallRow ReadRow(Statement& s) {
    CallRow row;
    row.co = s.ColumnText(0);
    row.date = s.ColumnText(1);
    row.time = s.ColumnText(2);
    row.length = s.ColumnText(3);
    row.ext = s.ColumnText(4);
    row.iext = sqlite3_column_int64(s.get(), 5);
    row.number = s.ColumnText(6);
    row.callerId = s.ColumnText(7);
    row.comment = s.ColumnText(8);
    row.notAutoDel = sqlite3_column_int64(s.get(), 9);
    return row;
}

void BindRow(Statement& s, const CallRow& r) {
    s.Text(1, r.co);
    s.Text(2, r.date);
    s.Text(3, r.time);
    s.Text(4, r.length);
    s.Text(5, r.ext);
    s.Int(6, r.iext);
    s.Text(7, r.number);
    s.Text(8, r.callerId);
    s.Text(9, r.comment);
    s.Int(10, r.notAutoDel);
}

}  // namespace

namespace {

// Writers of one file within this program queue on a mutex of their own
// instead of meeting in SQLite's busy waits, which sleep up to 100 ms at a
// time while the lock may already be free: the write lock then passes from
// one writer to the next at once. Writers in other programs still wait
// through the busy timeout.
std::mutex& WriterQueueOf(const std::string& path) {
    static std::mutex tableLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> queues;
    std::lock_guard guard(tableLock);
    auto& m = queues[path];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

}  // namespace

// One idle connection per index file stays open for the program's life.
// While any connection is open, closing another neither checkpoints the
// journal nor removes it and its shared index, so the connection opened for
// each record (as the movers do) costs no sync and no rebuild of the shared
// index. The journal is still checkpointed as it grows. A file that was
// removed or replaced (another inode) gets a new keeper; at most a few
// files are kept, the least recently opened one is let go first.
class IndexKeepers {
  public:
    // Keeps the file now at `path`; its device and inode go to `file`.
    static void Keep(const std::string& path, struct stat& file) {
        if (::stat(path.c_str(), &file) != 0) return;
        IndexKeepers& k = Instance();
        std::lock_guard guard(k.lock_);
        k.KeepLocked(path, file);
    }
    // A child process made by fork inherits the parent's kept connections,
    // whose locks it does not hold: it closes them before it opens any file
    // itself (a kept connection's close never checkpoints nor removes a
    // journal, so this leaves the parent's files as they are).
    static void DropInherited() {
        IndexKeepers& k = Instance();
        const pid_t self = ::getpid();
        std::lock_guard guard(k.lock_);
        std::erase_if(k.kept_, [&](const Kept& e) {
            if (e.pid == self) return false;
            sqlite3_close_v2(e.db);
            return true;
        });
    }
    // Lets the file go before it is moved away.
    static void Forget(const std::string& path) {
        IndexKeepers& k = Instance();
        std::lock_guard guard(k.lock_);
        std::erase_if(k.kept_, [&](const Kept& e) {
            if (e.path != path) return false;
            Close(e);
            return true;
        });
    }
    // The kept connection of `file` (as Keep saw it at `path`), lent for one
    // read query, or null when it is lent already or that file is no longer
    // kept. Its pages stay mapped between queries, so a search that follows
    // another neither faults them in again nor unmaps them at its end.
    static sqlite3* Lend(const std::string& path, const struct stat& st) {
        IndexKeepers& k = Instance();
        std::lock_guard guard(k.lock_);
        for (auto& e : k.kept_)
            if (e.path == path && e.dev == st.st_dev && e.ino == st.st_ino && !e.lent) {
                e.lent = true;
                return e.db;
            }
        return nullptr;
    }
    // Takes a lent connection back; one let go while it was lent is closed now.
    static void Return(sqlite3* db) {
        IndexKeepers& k = Instance();
        std::lock_guard guard(k.lock_);
        for (auto& e : k.kept_)
            if (e.db == db) {
                e.lent = false;
                return;
            }
        sqlite3_close_v2(db);
    }

  private:
    // Never destroyed: threads may still open files while the program ends.
    static IndexKeepers& Instance() {
        static IndexKeepers* keepers = new IndexKeepers;
        return *keepers;
    }

    struct Kept {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        sqlite3* db = nullptr;
        bool lent = false;  // a query has it; closed at its return when let go meanwhile
        pid_t pid = ::getpid();  // the process that opened it
    };
    static constexpr std::size_t kMaxKept = 8;

    static void Close(const Kept& e) {
        if (!e.lent) sqlite3_close_v2(e.db);
    }

    void KeepLocked(const std::string& path, const struct stat& st) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->path != path) continue;
            if (it->dev == st.st_dev && it->ino == st.st_ino) {
                std::rotate(kept_.begin(), it, it + 1);
                return;
            }
            Close(*it);
            kept_.erase(it);
            break;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return;
        }
        // It only reads, and its close, whenever it comes (the file replaced,
        // let go, a forked child), neither checkpoints nor removes the
        // journal, which by then may be another file's.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A first read takes the connection into the journal's shared index.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);  // as every connection reads
        if (kept_.size() >= kMaxKept) {
            Close(kept_.back());
            kept_.pop_back();
        }
        kept_.insert(kept_.begin(), Kept{path, st.st_dev, st.st_ino, db});
    }

    std::mutex lock_;
    std::vector<Kept> kept_;  // most recently opened first
};

struct IndexDb::Impl {
    sqlite3* db = nullptr;
    std::string path;
    struct stat file {};  // the device and inode opened, when known
    bool damaged = false;  // the last failure said the file is no database or malformed
    std::unique_lock<std::mutex> writer;  // held from Begin to Commit or Rollback

    ~Impl() { sqlite3_close_v2(db); }

    bool Fail(std::string* error, std::string_view what) { return FailOn(db, error, what); }
    bool FailOn(sqlite3* conn, std::string* error, std::string_view what) {
        if (conn) {
            const int code = sqlite3_errcode(conn) & 0xFF;
            damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        }
        if (error)
            *error = path + ": " + std::string(what) + ": " + (conn ? sqlite3_errmsg(conn) : "out of memory");
        return false;
    }
    bool Exec(const char* sql, std::string* error, std::string_view what) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        return Fail(error, what);
    }
    // A write transaction taken at once, so that a writer never has to
    // upgrade a read lock (which in WAL mode fails without waiting).
    bool Begin(std::string* error) {
        writer = std::unique_lock(WriterQueueOf(path));
        if (Exec("BEGIN IMMEDIATE", error, "begin")) return true;
        writer = {};
        return false;
    }
    bool Commit(std::string* error) {
        const bool ok = Exec("COMMIT", error, "commit");
        if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        writer = {};
        return ok;
    }
    void Rollback() {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        writer = {};
    }

    int IntPragma(const char* sql, bool* ok) {
        Statement s(db, sql);
        int v = 0;
        *ok = s.Ok() && s.Step() == SQLITE_ROW;
        if (*ok) v = sqlite3_column_int(s.get(), 0);
        return v;
    }

    bool Prepare(std::string* error, int busyTimeoutMs) {
        // WAL persists in the file; set it only when a new or old-style file
        // does not have it yet.
        // Switching a file into WAL needs it to itself and does not always wait
        // for the busy timeout: when another program opens the new file at the
        // same moment, look again (it may have switched it) and retry, bounded.
        for (int waited = 0;; waited += 10) {
            std::string mode;
            {
                Statement s(db, "PRAGMA journal_mode");
                if (!s.Ok() || s.Step() != SQLITE_ROW) return Fail(error, "journal mode");
                mode = s.ColumnText(0);
            }
            if (mode == "wal") break;
            Statement w(db, "PRAGMA journal_mode=WAL");
            if (w.Ok() && w.Step() == SQLITE_ROW && w.ColumnText(0) == "wal") break;
            if (waited >= busyTimeoutMs) return Fail(error, "WAL mode");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // In WAL mode NORMAL keeps the file consistent after a crash and
        // syncs at checkpoints; the trailer in each archived file remains
        // the record of its numbers.
        if (!Exec("PRAGMA synchronous=NORMAL", error, "synchronous")) return false;
        // Queries read the pages through a mapping of up to 256 MiB rather
        // than copies (record searches over a year run about twice as fast);
        // writes still go through the journal.
        Exec("PRAGMA mmap_size=268435456", nullptr, "");
        bool ok = false;
        if (IntPragma("PRAGMA user_version", &ok) >= kSchemaVersion && ok) return true;
        if (!ok) return Fail(error, "schema version");
        if (!Begin(error)) return false;
        const int version = IntPragma("PRAGMA user_version", &ok);
        if (ok && version < kSchemaVersion) {
            const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
            ok = Exec(kSchema, error, "create table calls") &&
                 Exec(setVersion.c_str(), error, "schema version");
        } else if (!ok) {
            Fail(error, "schema version");
        }
        if (!ok) {
            Rollback();
            return false;
        }
        return Commit(error);
    }
};

IndexDb::IndexDb(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IndexDb::~IndexDb() = default;

std::unique_ptr<IndexDb> IndexDb::Open(const std::string& folder, std::string* error,
                                       const IndexDbOptions& options, bool* damaged) {
    return OpenFile(folder, true, error, options, damaged);
}

std::unique_ptr<IndexDb> IndexDb::OpenExisting(const std::string& folder, std::string* error,
                                               const IndexDbOptions& options) {
    return OpenFile(folder, false, error, options);
}

std::unique_ptr<IndexDb> IndexDb::OpenFile(const std::string& folder, bool create, std::string* error,
                                           const IndexDbOptions& options, bool* damaged) {
    if (damaged) *damaged = false;
    IndexKeepers::DropInherited();
    auto impl = std::make_unique<Impl>();
    impl->path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + kIndexDbFileName;
    const int rc = sqlite3_open_v2(impl->path.c_str(), &impl->db,
                                   SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        impl->Fail(error, "open");
        return nullptr;
    }
    sqlite3_extended_result_codes(impl->db, 1);
    // SQLite's own waits, growing from 1 ms to 100 ms, measured the best
    // for many writers of single rows (short fixed sleeps wake them all).
    sqlite3_busy_timeout(impl->db, options.busyTimeoutMs);
    if (!impl->Prepare(error, options.busyTimeoutMs)) {
        if (damaged) *damaged = impl->damaged;
        return nullptr;
    }
    IndexKeepers::Keep(impl->path, impl->file);
    return std::unique_ptr<IndexDb>(new IndexDb(std::move(impl)));
}

bool IndexDb::Insert(const CallRow& row, std::string* error) {
    std::lock_guard queued(WriterQueueOf(impl_->path));
    Statement s(impl_->db, kInsert);
    if (!s.Ok()) return impl_->Fail(error, "insert");
    BindRow(s, row);
    if (s.Step() != SQLITE_DONE) return impl_->Fail(error, "insert");
    return true;
}

bool IndexDb::InsertAll(std::span<const CallRow> rows, std::string* error) {
    if (!impl_->Begin(error)) return false;
    Statement s(impl_->db, kInsert);
    if (!s.Ok()) {
        impl_->Fail(error, "insert");
        impl_->Rollback();
        return false;
    }
    for (const CallRow& row : rows) {
        BindRow(s, row);
        if (s.Step() != SQLITE_DONE) {
            impl_->Fail(error, "insert");
            impl_->Rollback();
            return false;
        }
        s.Reset();
    }
    return impl_->Commit(error);
}

bool IndexDb::Damaged() const {
    return impl_->damaged;
}

std::optional<std::size_t> IndexDb::InsertAllOnce(std::span<const CallRow> rows, std::string* error) {
    if (!impl_->Begin(error)) return std::nullopt;
    auto fail = [&](std::string_view what) -> std::optional<std::size_t> {
        impl_->Fail(error, what);
        impl_->Rollback();
        return std::nullopt;
    };
    Statement find(impl_->db, "SELECT CO FROM calls WHERE \"DATE\" = ?1 AND \"TIME\" = ?2 AND IEXT = ?3");
    Statement insert(impl_->db, kInsert);
    if (!find.Ok() || !insert.Ok()) return fail("insert");
    std::size_t added = 0;
    for (const CallRow& row : rows) {
        find.Text(1, row.date);
        find.Text(2, row.time);
        find.Int(3, row.iext);
        const std::string line = shared::ArchiveLineName(row.co);
        bool present = false;
        int rc;
        while (!present && (rc = find.Step()) == SQLITE_ROW)
            present = shared::ArchiveLineName(find.ColumnText(0)) == line;
        if (!present && rc != SQLITE_DONE) return fail("insert");
        find.Reset();
        if (present) continue;
        BindRow(insert, row);
        if (insert.Step() != SQLITE_DONE) return fail("insert");
        insert.Reset();
        ++added;
    }
    if (!impl_->Commit(error)) return std::nullopt;
    return added;
}

std::optional<std::size_t> IndexDb::DeleteRows(std::string_view date, std::string_view time,
                                               const std::function<bool(std::string_view co)>& matches,
                                               std::string* error) {
    if (!impl_->Begin(error)) return std::nullopt;
    auto fail = [&](std::string_view what) -> std::optional<std::size_t> {
        impl_->Fail(error, what);
        impl_->Rollback();
        return std::nullopt;
    };
    Statement select(impl_->db, "SELECT rowid, CO FROM calls WHERE \"DATE\" = ?1 AND \"TIME\" = ?2");
    Statement del(impl_->db, "DELETE FROM calls WHERE rowid = ?1");
    if (!select.Ok() || !del.Ok()) return fail("delete");
    select.Text(1, date);
    select.Text(2, time);
    std::size_t deleted = 0;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
        if (!matches(select.ColumnText(1))) continue;
        del.Int(1, sqlite3_column_int64(select.get(), 0));
        if (del.Step() != SQLITE_DONE) return fail("delete");
        del.Reset();
        ++deleted;
    }
    if (rc != SQLITE_DONE) return fail("delete");
    if (!impl_->Commit(error)) return std::nullopt;
    return deleted;
}

bool IndexDb::ForEachInDays(std::string_view fromDate, std::string_view toDate,
                            const std::function<void(const CallRow&)>& visit, std::string* error) {
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM calls WHERE \"DATE\" BETWEEN ?1 AND ?2 ORDER BY \"DATE\", \"TIME\"";
    Statement s(impl_->db, sql.c_str());
    if (!s.Ok()) return impl_->Fail(error, "query");
    s.Text(1, fromDate);
    s.Text(2, toDate);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) visit(ReadRow(s));
    if (rc != SQLITE_DONE) return impl_->Fail(error, "query");
    return true;
}

namespace {


// "?a, ?a+1, ..." for `n` numbered parameters from `first`.
std::string Placeholders(int first, std::size_t n) {
    std::string p;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) p += ", ";
        p += "?" + std::to_string(first + static_cast<int>(i));
    }
    return p;
}

// An empty list selects the single blank, which no real value is.
std::vector<std::string> QueryList(const std::vector<std::string>& list) {
    if (list.empty()) return {" "};
    if (list.size() <= kMaxQueryListItems) return list;
    return {list.begin(), list.begin() + kMaxQueryListItems};
}

// The duration text h..h:mm:ss of column LENGTH in seconds.
constexpr const char* kLengthSeconds =
    "(CAST(substr(LENGTH, 1, length(LENGTH) - 6) AS INTEGER) * 3600"
    " + CAST(substr(LENGTH, -5, 2) AS INTEGER) * 60 + CAST(substr(LENGTH, -2, 2) AS INTEGER))";

}  // namespace

bool IndexDb::QueryRecords(const RecordQuery& q, const std::function<void(std::size_t total)>& begin,
                           const std::function<bool(const CallRow&)>& visit, std::string* error) {
    std::string where =
        " FROM calls WHERE \"DATE\" >= ?1 AND \"DATE\" <= ?2 AND (\"DATE\" <> ?1 OR \"TIME\" >= ?3)"
        " AND (\"DATE\" <> ?2 OR \"TIME\" <= ?4)";
    int next = 5;
    std::vector<std::string> lines, numbers;
    if (q.lines) {
        lines = QueryList(*q.lines);
        where += " AND CO IN (" + Placeholders(next, lines.size()) + ")";
        next += static_cast<int>(lines.size());
    }
    if (q.numbers) {
        numbers = QueryList(*q.numbers);
        const std::string p = Placeholders(next, numbers.size());
        where += " AND (NUMBER IN (" + p + ") OR CALLERID IN (" + p + "))";
    }
    auto bind = [&](Statement& s) {
        s.Text(1, q.fromDate);
        s.Text(2, q.toDate);
        s.Text(3, q.fromTime);
        s.Text(4, q.toTime);
        int i = 5;
        for (const auto& v : lines) s.Text(i++, v);
        for (const auto& v : numbers) s.Text(i++, v);
    };
    // The kept connection when it is free (its pages are mapped already),
    // else this one.
    struct Lent {
        sqlite3* db;
        ~Lent() {
            if (db) IndexKeepers::Return(db);
        }
    } lent{IndexKeepers::Lend(impl_->path, impl_->file)};
    sqlite3* const db = lent.db ? lent.db : impl_->db;
    // One read transaction: the count and the rows see the same state.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return impl_->FailOn(db, error, "begin");
    auto fail = [&](std::string_view what) {
        impl_->FailOn(db, error, what);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    // Without `begin` nobody asks for the count: the rows are read once.
    if (begin) {
        std::size_t total = 0;
        Statement count(db, ("SELECT COUNT(*)" + where).c_str());
        if (!count.Ok()) return fail("query");
        bind(count);
        if (count.Step() != SQLITE_ROW) return fail("query");
        total = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
        begin(total);
    }
    {
        const std::string sql = std::string("SELECT ") + kColumns + where +
                                " ORDER BY \"DATE\" DESC, \"TIME\" DESC, rowid DESC";
        Statement s(db, sql.c_str());
        if (!s.Ok()) return fail("query");
        bind(s);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW)
            if (!visit(ReadRow(s))) break;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("query");
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);  // read only: nothing to keep
    return true;
}

namespace {

// One UPDATE of a record's rows: the value is parameter 1, then DATE, TIME
// and CO. `fail` is called on failure.
std::optional<std::size_t> UpdateOne(sqlite3* db, const char* sql, std::string_view date, std::string_view time,
                                     std::string_view co, const std::function<void(Statement&)>& bindValue,
                                     const std::function<void()>& fail) {
    Statement s(db, sql);
    if (!s.Ok()) {
        fail();
        return std::nullopt;
    }
    bindValue(s);
    s.Text(2, date);
    s.Text(3, time);
    s.Text(4, co);
    if (s.Step() != SQLITE_DONE) {
        fail();
        return std::nullopt;
    }
    return static_cast<std::size_t>(sqlite3_changes(db));
}

}  // namespace

std::optional<std::size_t> IndexDb::UpdateComment(std::string_view date, std::string_view time, std::string_view co,
                                                  std::string_view comment, std::string* error) {
    return UpdateOne(
        impl_->db, "UPDATE calls SET COMMENT = ?1 WHERE \"DATE\" = ?2 AND \"TIME\" = ?3 AND CO = ?4", date, time, co,
        [&](Statement& s) { s.Text(1, comment); }, [&] { impl_->Fail(error, "update"); });
}

std::optional<std::size_t> IndexDb::UpdateKeepFlag(std::string_view date, std::string_view time,
                                                   std::string_view co, bool keep, std::string* error) {
    return UpdateOne(
        impl_->db, "UPDATE calls SET NOTAUTODEL = ?1 WHERE \"DATE\" = ?2 AND \"TIME\" = ?3 AND CO = ?4", date, time,
        co, [&](Statement& s) { s.Int(1, keep ? 1 : 0); }, [&] { impl_->Fail(error, "update"); });
}

std::optional<std::vector<std::string>> IndexDb::RecordExtensions(std::string_view date, std::string_view time,
                                                                  std::string_view co, std::string* error) {
    if (!impl_->Exec("BEGIN", error, "begin")) return std::nullopt;
    auto fail = [&]() -> std::optional<std::vector<std::string>> {
        impl_->Fail(error, "query");
        impl_->Rollback();
        return std::nullopt;
    };
    std::vector<std::string> exts;
    {
        Statement own(impl_->db, "SELECT EXT FROM calls WHERE \"DATE\" = ?1 AND \"TIME\" = ?2 AND CO = ?3");
        if (!own.Ok()) return fail();
        own.Text(1, date);
        own.Text(2, time);
        own.Text(3, co);
        int rc;
        while ((rc = own.Step()) == SQLITE_ROW) exts.push_back(own.ColumnText(0));
        if (rc != SQLITE_DONE) return fail();
    }
    if (!exts.empty()) {
        Statement run(impl_->db,
                      "SELECT EXT, IEXT FROM calls WHERE CO = ?3 AND (\"DATE\" > ?1 OR (\"DATE\" = ?1 AND \"TIME\" > ?2))"
                      " ORDER BY \"DATE\", \"TIME\", rowid LIMIT ?4");
        if (!run.Ok()) return fail();
        run.Text(1, date);
        run.Text(2, time);
        run.Text(3, co);
        run.Int(4, static_cast<std::int64_t>(kMaxExtensionRows));
        int rc;
        while ((rc = run.Step()) == SQLITE_ROW && sqlite3_column_int64(run.get(), 1) == 2)
            exts.push_back(run.ColumnText(0));
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail();
    }
    impl_->Rollback();
    return exts;
}

std::optional<std::vector<CallTotals>> IndexDb::CallStatistics(std::string_view fromDate, std::string_view toDate,
                                                               bool byLine,
                                                               const std::function<bool(std::string_view)>& visible,
                                                               std::string* error) {
    // Two fixed statements; the groups come with their extensions so that a
    // restricted reader's totals count only the extensions it may see.
    const std::string totals =
        std::string(", SUM(NUMBER = 'incoming'), SUM(CASE WHEN NUMBER = 'incoming' THEN ") + kLengthSeconds +
        " ELSE 0 END), SUM(NUMBER IS NOT 'incoming'), SUM(CASE WHEN NUMBER IS NOT 'incoming' THEN " +
        kLengthSeconds +
        " ELSE 0 END) FROM calls WHERE \"DATE\" BETWEEN ?1 AND ?2 AND EXT IS NOT NULL AND TRIM(EXT) <> ''";
    static const std::string byExtension = "SELECT EXT, EXT" + totals + " GROUP BY EXT ORDER BY EXT";
    static const std::string byCo = "SELECT CO, EXT" + totals + " GROUP BY CO, EXT ORDER BY CO, EXT";
    Statement s(impl_->db, (byLine ? byCo : byExtension).c_str());
    if (!s.Ok()) {
        impl_->Fail(error, "statistics");
        return std::nullopt;
    }
    s.Text(1, fromDate);
    s.Text(2, toDate);
    std::vector<CallTotals> out;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const std::string name = s.ColumnText(0);
        if (visible && !visible(s.ColumnText(1))) continue;
        if (out.empty() || out.back().name != name) out.push_back(CallTotals{name});
        CallTotals& t = out.back();
        t.incomingCount += sqlite3_column_int64(s.get(), 2);
        t.incomingSeconds += sqlite3_column_int64(s.get(), 3);
        t.outgoingCount += sqlite3_column_int64(s.get(), 4);
        t.outgoingSeconds += sqlite3_column_int64(s.get(), 5);
    }
    if (rc != SQLITE_DONE) {
        impl_->Fail(error, "statistics");
        return std::nullopt;
    }
    return out;
}

namespace {

// The line name and the time (hh:mm:ss) of an archive file name
// <line name><hhmmss>.wav; nullopt for any other name.
struct ArchiveFileKey {
    std::string line;
    std::string time;
};
std::optional<ArchiveFileKey> KeyOfArchiveFile(std::string_view name) {
    if (name.size() < 10 || !name.ends_with(".wav")) return std::nullopt;
    const std::string_view t = name.substr(name.size() - 10, 6);
    if (!shared::AllDigits(t)) return std::nullopt;
    return ArchiveFileKey{std::string(name.substr(0, name.size() - 10)),
                          std::string(t.substr(0, 2)) + ":" + std::string(t.substr(2, 2)) + ":" +
                              std::string(t.substr(4, 2))};
}

// CO holds the raw line name; the file name the replaced one.
bool LineMatches(std::string_view co, std::string_view fileLine) {
    return co == fileLine || shared::ArchiveLineName(co) == fileLine;
}

// yyyymmdd of the day after `day` (yyyymmdd); the day itself when it does not read as one.
std::string NextDay(std::string_view day) {
    shared::DateTime d;
    const auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (char c : day.substr(at, n)) v = v * 10 + (c - '0');
        return v;
    };
    if (day.size() != 8) return std::string(day);
    d.year = num(0, 4);
    d.month = num(4, 2);
    d.day = num(6, 2);
    d.hour = 12;
    if (!d.Valid()) return std::string(day);
    return shared::ArchiveDay(d.AddSeconds(86400));
}

}  // namespace

std::optional<RecordRowsDeleted> IndexDb::DeleteRecordRows(std::string_view day,
                                                           std::span<const std::string> archiveFileNames,
                                                           std::string* error) {
    if (!impl_->Begin(error)) return std::nullopt;
    auto fail = [&](std::string_view what) -> std::optional<RecordRowsDeleted> {
        impl_->Fail(error, what);
        impl_->Rollback();
        return std::nullopt;
    };
    // The rows of the day and of the next one (a run of further extensions
    // may pass midnight), read once, by line and in time order.
    struct Row {
        std::int64_t rowid;
        std::string co, date, time;
        std::int64_t iext;
        enum Mark : std::uint8_t { None, Own, Run } mark = None;
    };
    const std::string nextDay = NextDay(day);
    std::vector<Row> rows;
    {
        Statement read(impl_->db,
                       "SELECT rowid, CO, \"DATE\", \"TIME\", IEXT FROM calls WHERE \"DATE\" IN (?1, ?2)"
                       " ORDER BY CO, \"DATE\", \"TIME\", rowid");
        if (!read.Ok()) return fail("delete");
        read.Text(1, day);
        read.Text(2, nextDay);
        int rc;
        while ((rc = read.Step()) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(read.get(), 0), read.ColumnText(1), read.ColumnText(2),
                            read.ColumnText(3), sqlite3_column_int64(read.get(), 4)});
        if (rc != SQLITE_DONE) return fail("delete");
    }
    // The day's rows by time, for the records' own rows.
    std::multimap<std::string, std::size_t> byTime;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].date == day) byTime.emplace(rows[i].time, i);

    for (const std::string& name : archiveFileNames) {
        const auto key = KeyOfArchiveFile(name);
        if (!key) continue;
        // The record's own rows (whatever their IEXT), as DeleteCallRow finds them.
        std::vector<std::size_t> own;
        for (auto [it, end] = byTime.equal_range(key->time); it != end; ++it)
            if (LineMatches(rows[it->second].co, key->line)) own.push_back(it->second);
        for (const std::size_t i : own) rows[i].mark = Row::Own;
        // After each of them, the line's IEXT 2 rows up to its next row of
        // another IEXT. Without a row of its own the record has no run: the
        // IEXT 2 rows that follow belong to an earlier record of the line.
        for (const std::size_t i : own) {
            std::size_t j = i + 1, taken = 0;
            // Past the other rows of the same line at the record's own time.
            while (j < rows.size() && rows[j].co == rows[i].co && rows[j].date == day && rows[j].time == key->time)
                ++j;
            for (; j < rows.size() && rows[j].co == rows[i].co && rows[j].iext == 2 && taken < kMaxExtensionRows;
                 ++j, ++taken)
                if (rows[j].mark == Row::None) rows[j].mark = Row::Run;
        }
    }

    Statement del(impl_->db, "DELETE FROM calls WHERE rowid = ?1");
    if (!del.Ok()) return fail("delete");
    RecordRowsDeleted deleted;
    for (const Row& r : rows) {
        if (r.mark == Row::None) continue;
        del.Int(1, r.rowid);
        if (del.Step() != SQLITE_DONE) return fail("delete");
        del.Reset();
        ++(r.mark == Row::Own ? deleted.rows : deleted.extensionRows);
    }
    if (!impl_->Commit(error)) return std::nullopt;
    return deleted;
}

std::optional<ClockTime> ParseClockText(std::string_view text) {
    ClockTime t;
    int* parts[3] = {&t.hours, &t.minutes, &t.seconds};
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= text.size() || (text[i] != ' ' && text[i] != ':')) return std::nullopt;
            ++i;
        }
        const std::size_t begin = i;
        long long v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - begin < 9)
            v = v * 10 + (text[i++] - '0');
        const std::size_t digits = i - begin;
        if (digits == 0 || (k > 0 && digits != 2) || (k > 0 && v > 59)) return std::nullopt;
        *parts[k] = static_cast<int>(v);
    }
    if (i != text.size()) return std::nullopt;
    return t;
}

std::string FormatClockText(const ClockTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
    return buf;
}

namespace {

bool IsDay(std::string_view day) {
    return day.size() == 8 && shared::AllDigits(day);
}

// The calls row of what the mover knows; nullopt when the start or the
// duration does not read as a time.
std::optional<CallRow> RowOf(const CallRowInput& in) {
    const auto start = ParseClockText(in.startTime);
    const auto length = ParseClockText(in.duration);
    if (!start || !length) return std::nullopt;
    CallRow row;
    row.co = in.lineName;
    row.date = in.day;
    row.time = FormatClockText(*start);
    row.length = FormatClockText(*length);
    row.ext = in.ext;
    row.iext = in.iext;
    row.number = in.number;
    row.callerId = in.callerId;
    return row;
}

// The Records row's start from the day and the start time.
std::optional<shared::DateTime> StartOf(std::string_view day, const ClockTime& t) {
    if (!IsDay(day) || t.hours > 23) return std::nullopt;
    shared::DateTime d;
    d.year = std::stoi(std::string(day.substr(0, 4)));
    d.month = std::stoi(std::string(day.substr(4, 2)));
    d.day = std::stoi(std::string(day.substr(6, 2)));
    d.hour = t.hours;
    d.minute = t.minutes;
    d.second = t.seconds;
    if (!d.Valid()) return std::nullopt;
    return d;
}

}  // namespace

InsertCallRowResult InsertCallRow(const std::string& databaseFolder, const SqlServerLinkSettings& sql,
                                  const CallRowInput& in, const IndexLog& log, const IndexDbOptions& options,
                                  bool callsRow) {
    InsertCallRowResult result;
    auto say = [&](const std::string& text) {
        if (log) log(text);
    };
    const std::string what = "index row " + in.day + " " + in.startTime + " " + in.lineName;
    const auto start = ParseClockText(in.startTime);
    const auto made = RowOf(in);
    if (!made) {
        say(what + ": start or duration unreadable, no row written");
        return result;
    }
    const CallRow& row = *made;
    std::string error;
    if (callsRow) {
        if (auto db = IndexDb::Open(databaseFolder, &error, options)) result.callsRow = db->Insert(row, &error);
        if (!result.callsRow) say(what + ": " + error);
    }

    if (sql.server.empty()) return result;
    result.sqlServerTried = true;
    const auto startTime = StartOf(in.day, *start);
    if (!startTime) {
        say(what + ": SQL Server: the start is not a valid time");
        return result;
    }
    RecordsRow rec;
    rec.lineName = in.lineName;
    rec.start = *startTime;
    rec.durationSeconds = ParseClockText(in.duration)->TotalSeconds();
    // The record's real path below VoiceData (the file name carries the line
    // name with the characters that file names cannot hold replaced).
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d", start->hours, start->minutes, start->seconds);
    rec.path = in.day + "\\" + shared::ArchiveFileName(shared::ArchiveLineName(in.lineName), hms);
    rec.ext = in.ext;
    rec.number = in.number;
    rec.callerId = in.callerId;
    error.clear();
    if (auto link = SqlServerLink::Connect(sql, &error))
        result.sqlServerRows = link->InsertRecord(rec, &error);
    if (!result.sqlServerRows) say(what + ": SQL Server: " + error);
    return result;
}

InsertCallRowsResult InsertCallRows(const std::string& databaseFolder, const SqlServerLinkSettings& sql,
                                    std::span<const CallRowInput> inputs, const IndexLog& log,
                                    const IndexDbOptions& options) {
    InsertCallRowsResult result;
    auto say = [&](const std::string& text) {
        if (log) log(text);
    };
    std::vector<CallRow> rows;
    std::vector<const CallRowInput*> readable;
    for (const CallRowInput& in : inputs) {
        auto row = RowOf(in);
        if (!row) {
            say("index row " + in.day + " " + in.startTime + " " + in.lineName +
                ": start or duration unreadable, no row written");
            continue;
        }
        rows.push_back(std::move(*row));
        readable.push_back(&in);
    }
    std::string error;
    bool damaged = false;
    if (auto db = IndexDb::Open(databaseFolder, &error, options, &damaged)) {
        result.callsRows = db->InsertAllOnce(rows, &error).has_value();
        damaged = !result.callsRows && db->Damaged();
    }
    result.damaged = damaged;
    if (!result.callsRows) {
        say("index rows in " + databaseFolder + ": " + error);
        return result;
    }
    // The SQL Server rows follow once the calls rows are in, each as InsertCallRow writes it.
    if (sql.server.empty()) return result;
    for (const CallRowInput* in : readable) InsertCallRow({}, sql, *in, log, options, /*callsRow=*/false);
    return result;
}

bool SetIndexAside(const std::string& databaseFolder, const std::string& suffix, std::string* asideName) {
    const std::string base = (databaseFolder.empty() || databaseFolder.back() == '/' ? databaseFolder
                                                                                    : databaseFolder + "/") +
                             kIndexDbFileName;
    const std::string aside = base + suffix;
    IndexKeepers::Forget(base);
    if (::rename(base.c_str(), aside.c_str()) != 0) return false;
    // The journal files of the old file go with it (a new file must not take them over).
    for (const char* part : {"-wal", "-shm", "-journal"}) {
        const std::string from = base + part;
        if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), (aside + part).c_str());
    }
    if (asideName) *asideName = aside;
    return true;
}

std::optional<std::size_t> DeleteCallRow(const std::string& databaseFolder, std::string_view day,
                                         std::string_view archiveFileName, const IndexLog& log,
                                         const IndexDbOptions& options) {
    auto say = [&](const std::string& text) {
        if (log) log(text);
    };
    const std::string what = "index rows of " + std::string(day) + "/" + std::string(archiveFileName);
    // <line name><hhmmss>.wav: the last ten characters are the time and ".wav".
    const auto key = KeyOfArchiveFile(archiveFileName);
    if (!key || !IsDay(day)) {
        say(what + ": not an archive file name, nothing deleted");
        return std::nullopt;
    }
    std::string error;
    auto db = IndexDb::Open(databaseFolder, &error, options);
    std::optional<std::size_t> deleted;
    if (db) {
        deleted = db->DeleteRows(
            day, key->time, [&](std::string_view co) { return LineMatches(co, key->line); }, &error);
    }
    if (!deleted) say(what + ": " + error);
    return deleted;
}

std::optional<RecordRowsDeleted> DeleteRecordRows(const std::string& databaseFolder, std::string_view day,
                                                  std::span<const std::string> archiveFileNames,
                                                  const IndexLog& log, const IndexDbOptions& options) {
    const std::string what = "index rows of " + std::to_string(archiveFileNames.size()) + " records of " +
                             std::string(day);
    auto say = [&](const std::string& text) {
        if (log) log(what + ": " + text);
    };
    if (!IsDay(day)) {
        say("not a day folder, nothing deleted");
        return std::nullopt;
    }
    std::string error;
    auto db = IndexDb::OpenExisting(databaseFolder, &error, options);
    if (!db) {
        say(error);
        return std::nullopt;
    }
    auto deleted = db->DeleteRecordRows(day, archiveFileNames, &error);
    if (!deleted) say(error);
    return deleted;
}

}  // namespace platform
