// The record query: the window and the filters of the request, then the
// records stream on the console's push port, from the index (rows merged
// per call, in blocks) or from the archive (entries in batches).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <map>
#include <thread>

#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "server/Records.h"
#include "server/TForm1.h"
#include "shared/ArchiveScan.h"
#include "shared/ExtensionList.h"
#include "shared/FdIo.h"

namespace server {

namespace console = shared::console;

namespace {

bool InList(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<RecordWindow> ReadRequest(RequestContext& c) {
    RecordWindow r;
    auto day = [&](QueryDay& out) {
        const auto f = c.stream.ReadField(30);
        const auto d = f ? ParseQueryDay(*f) : std::nullopt;
        if (d) out = *d;
        return d.has_value();
    };
    auto time = [&](QueryTime& out) {
        const auto f = c.stream.ReadField(30);
        const auto t = f ? ParseQueryTime(*f) : std::nullopt;
        if (t) out = *t;
        return t.has_value();
    };
    if (!day(r.fromDay) || !time(r.fromTime) || !day(r.toDay) || !time(r.toTime)) return std::nullopt;
    for (auto* f : {&r.lines, &r.extensions, &r.numbers}) {
        const auto flag = c.stream.ReadField(1);
        const auto list = flag ? c.stream.ReadField(500) : std::nullopt;
        if (!list) return std::nullopt;
        if (*flag == "1") *f = shared::ParseBoundedList(*list);
    }
    return r;
}

// The push connection to the console that asked.
class Push {
  public:
    Push(const TForm1& hub, const std::string& peer) {
        const auto& s = hub.Settings();
        stream_ = platform::net::TcpStream::Connect(peer, s.pushPort, s.pushConnectTimeoutMs);
        if (stream_) stream_->SetWriteTimeout(s.pushSendTimeoutMs);
    }
    bool Open() const { return stream_.has_value(); }
    bool Field(std::string_view text, std::size_t width) { return ok_ = ok_ && stream_->WriteField(text, width); }
    bool Raw(std::string_view bytes) { return ok_ = ok_ && stream_->WriteAll(bytes); }
    bool Ok() const { return ok_; }

  private:
    std::optional<platform::net::TcpStream> stream_;
    bool ok_ = true;
};

// ---- the index mode ----

std::string StartText(const platform::CallRow& row) {
    if (row.date.size() != 8) return row.date + " " + row.time;
    return row.date.substr(6, 2) + "." + row.date.substr(4, 2) + "." + row.date.substr(0, 4) + " " + row.time;
}

console::RecordRow MakeRow(const platform::CallRow& row) {
    console::RecordRow r;
    r.start = StartText(row);
    r.line = row.co;
    r.length = row.length;
    r.number = row.number;
    r.extensions = row.ext;
    r.callerId = row.callerId;
    r.comment = row.comment;
    r.notAutoDelete = static_cast<int>(row.notAutoDel);
    r.iext = static_cast<int>(row.iext);
    return r;
}

void IndexMode(RequestContext& c, const StateSnapshot& state, const Visibility& v, const RecordWindow& q,
               Push& push) {
    auto db = platform::IndexDb::OpenExisting(state.settings.databaseFolder);
    if (!db) return;  // the stream ends after its mode field
    const platform::RecordQuery query = IndexQueryOf(q);

    auto passes = [&](const std::vector<std::string>& exts) {
        const bool byFilter =
            !q.extensions || std::any_of(exts.begin(), exts.end(), [&](auto& e) { return InList(*q.extensions, e); });
        const bool byUser =
            !v.restricted || std::any_of(exts.begin(), exts.end(), [&](auto& e) { return InList(v.allowed, e); });
        return byFilter && byUser;
    };

    RowSpool spool(console::kRecordRowSize, kRowsInMemory);
    IndexCallMerger merger;
    std::size_t total = 0, walked = 0;
    int lastProgress = 0;
    bool failed = false;
    const bool read = db->QueryRecords(
        query, [&](std::size_t n) { total = n; },
        [&](const platform::CallRow& row) {
            if (c.stop.stop_requested()) return !(failed = true);
            IndexRecord rec;
            const auto step = merger.Take(row, rec);
            if (step == IndexCallMerger::Step::kBadLength) return !(failed = true);
            if (step == IndexCallMerger::Step::kRecord && rec.merged) {
                if (passes(shared::ParseBoundedList(rec.extensions))) {
                    console::RecordRow out = MakeRow(row);
                    out.extensions = rec.extensions;
                    out.length = shared::SecondsToText(rec.seconds);
                    if (!spool.Append(console::EncodeRecordRow(out))) return !(failed = true);
                }
            } else if (step == IndexCallMerger::Step::kRecord) {
                if (passes({row.ext}) && !spool.Append(console::EncodeRecordRow(MakeRow(row))))
                    return !(failed = true);
            }
            ++walked;
            const int p = total ? static_cast<int>(walked * 100 / total) : 100;
            if (p != lastProgress) {
                lastProgress = p;
                if (!push.Field(std::to_string(p), 10)) return !(failed = true);
            }
            return true;
        });
    if (!read || failed) return;

    const std::size_t rows = spool.Rows();
    const std::size_t full = rows / console::kRowsPerBlock, rest = rows % console::kRowsPerBlock;
    push.Field("y", 10);
    push.Field(std::to_string(full), 10);
    std::string block;
    auto send = [&](std::size_t from, std::size_t n) {
        if (!push.Ok() || !spool.Read(from, n, block)) return false;
        block.resize(console::kRecordBlockSize, '\0');
        return push.Raw(block);
    };
    for (std::size_t b = 0; b < full; ++b)
        if (!send(b * console::kRowsPerBlock, console::kRowsPerBlock)) return;
    push.Field(std::to_string(rest), 10);
    if (rest > 0) send(full * console::kRowsPerBlock, rest);
}

// ---- the archive mode ----

console::RecordEntry MakeEntry(const shared::ArchiveRecord& r) {
    console::RecordEntry e;
    e.start = r.StartText();
    e.line = r.lineName;
    e.duration = shared::SecondsToText(r.seconds);
    e.number = r.tail.number;
    e.extensions = r.tail.extensions;
    e.callerId = r.tail.callerId;
    e.comment = r.tail.comment;
    e.kept = r.tail.keepMark != shared::kTailDeletable;
    e.part = r.tail.part;
    return e;
}

bool WriteBatch(Push& push, std::vector<console::RecordEntry>& batch) {
    shared::FieldWriter w;
    w.Text("yes", 10);
    w.Number(static_cast<long long>(batch.size()), 10);
    for (const auto& e : batch) console::EncodeRecordEntry(w, e);
    batch.clear();
    return push.Raw(w.Bytes());
}

void ArchiveMode(RequestContext& c, const StateSnapshot& state, const Visibility& v, const RecordWindow& q,
                 Push& push) {
    const shared::ArchiveScanFilter filter = ArchiveFilterOf(q, v);

    platform::NamedMutex mutex("mutexconv", c.hub.managerFolder + "/locks", c.hub.clock);
    const shared::ArchiveLock lock = ArchiveWalkLock(mutex, c.stop);
    std::vector<console::RecordEntry> batch;
    const auto end = shared::ScanArchive(state.settings.archiveRoot, filter, lock, [&](const shared::ArchiveRecord& r) {
        if (c.stop.stop_requested()) return false;
        batch.push_back(MakeEntry(r));
        return batch.size() < console::kEntriesPerBatch || WriteBatch(push, batch);
    });
    if (end == shared::ArchiveScanEnd::kEnded) return;
    if (!batch.empty() && !WriteBatch(push, batch)) return;
    push.Field("no", 10);
}

}  // namespace

Visibility PeerVisibility(const TForm1& hub, const std::string& peer, const StateSnapshot& state) {
    const auto user = hub.PeerUser(peer, state);
    if (!user) return {};  // restricted, nothing allowed
    return UserVisibility(*user, state);
}

Visibility UserVisibility(const shared::UserData& user, const StateSnapshot& state) {
    Visibility v;
    if (!state.settings.users.empty() && user.name == state.settings.users.front().name) {
        v.restricted = false;
        return v;
    }
    v.allowed = shared::ParseBoundedList(user.extensions);
    v.restricted = !v.allowed.empty();
    return v;
}

namespace {

// A digit pair, or the four digits of a year, at `at`.
std::optional<int> Digits(const std::string& s, std::size_t at, std::size_t n) {
    if (s.size() < at + n) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<QueryDay> ParseQueryDay(const std::string& s) {
    const auto d = Digits(s, 0, 2), m = Digits(s, 3, 2), y = Digits(s, 6, 4);
    if (!d || !m || !y) return std::nullopt;
    QueryDay out;
    out.value = *y * 10000 + *m * 100 + *d;
    out.text = s.substr(6, 4) + s.substr(3, 2) + s.substr(0, 2);
    return out;
}

std::optional<QueryTime> ParseQueryTime(const std::string& s) {
    const auto h = Digits(s, 0, 2), m = Digits(s, 3, 2), sec = Digits(s, 6, 2);
    if (!h || !m || !sec) return std::nullopt;
    QueryTime out;
    out.value = *h * 10000 + *m * 100 + *sec;
    out.text = s.substr(0, 2) + ":" + s.substr(3, 2) + ":" + s.substr(6, 2);
    return out;
}

platform::RecordQuery IndexQueryOf(const RecordWindow& w) {
    platform::RecordQuery query;
    query.fromDate = w.fromDay.text;
    query.toDate = w.toDay.text;
    query.fromTime = w.fromTime.text;
    query.toTime = w.toTime.text;
    query.lines = w.lines;
    query.numbers = w.numbers;
    return query;
}

shared::ArchiveScanFilter ArchiveFilterOf(const RecordWindow& w, const Visibility& v) {
    shared::ArchiveScanFilter filter;
    filter.firstDay = w.fromDay.value;
    filter.lastDay = w.toDay.value;
    filter.timeFrom = w.fromTime.value;
    filter.timeTo = w.toTime.value;
    filter.lines = w.lines;
    filter.extensions = w.extensions;
    filter.numbers = w.numbers;
    if (v.restricted) filter.allowed = v.allowed;
    return filter;
}

IndexCallMerger::Step IndexCallMerger::Take(const platform::CallRow& row, IndexRecord& out) {
    if (row.iext == 2) {
        const auto length = platform::ParseClockText(row.length);
        if (!length) return Step::kBadLength;
        auto [it, added] = pending_.try_emplace(row.co);
        it->second.extensions = added ? row.ext : row.ext + "," + it->second.extensions;
        it->second.seconds += length->TotalSeconds();
        return Step::kNone;
    }
    if (row.iext == 0 && pending_.contains(row.co)) {
        const auto length = platform::ParseClockText(row.length);
        if (!length) return Step::kBadLength;
        auto node = pending_.extract(row.co);
        Group& g = node.mapped();
        out.merged = true;
        out.extensions = row.ext + "," + g.extensions;
        out.seconds = g.seconds + length->TotalSeconds();
        return Step::kRecord;
    }
    if (row.iext == 0 || row.iext == 1) {
        out.merged = false;
        out.extensions = row.ext;
        out.seconds = 0;
        return Step::kRecord;
    }
    return Step::kNone;
}

shared::ArchiveLock ArchiveWalkLock(platform::NamedMutex& mutex, std::stop_token stop) {
    auto heldBefore = std::make_shared<bool>(false);
    return [&mutex, stop, heldBefore]() -> std::shared_ptr<void> {
        // Between two pieces the archive manager, when it waits, goes first.
        if (*heldBefore)
            for (int i = 0; i < 50 && mutex.OthersWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *heldBefore = true;
        if (!mutex.Lock(stop)) return nullptr;
        return std::shared_ptr<void>(&mutex, [](void* m) { static_cast<platform::NamedMutex*>(m)->Unlock(); });
    };
}

void QueryRecords(RequestContext& c) {
    const auto state = c.hub.State();
    const Visibility v = PeerVisibility(c.hub, c.peer, *state);
    const auto q = ReadRequest(c);
    if (!q) return;
    const bool index = state->settings.writeDatabase != 0;
    Push push(c.hub, c.peer);
    if (!push.Open()) return;  // nobody to tell: the query is not run
    if (!push.Field("f", 2) || !push.Field(index ? "y" : "n", 2)) return;
    if (index)
        IndexMode(c, *state, v, *q, push);
    else
        ArchiveMode(c, *state, v, *q, push);
}

// ---- RowSpool ----

RowSpool::RowSpool(std::size_t rowSize, std::size_t rowsInMemory) : rowSize_(rowSize), rowsInMemory_(rowsInMemory) {}

RowSpool::~RowSpool() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

bool WriteAllFd(int fd, std::string_view bytes) { return shared::WriteAll(fd, bytes.data(), bytes.size()); }

// An unnamed file in the temporary folder: nothing is left behind, whatever happens.
int TemporaryFile() {
    const std::string dir = std::filesystem::temp_directory_path().string();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/pkhttp-rows-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

bool RowSpool::Append(std::string_view row) {
    if (row.size() != rowSize_) return false;
    if (fd_ < 0 && rows_ >= rowsInMemory_) {
        fd_ = TemporaryFile();
        if (fd_ < 0 || !WriteAllFd(fd_, memory_)) return false;
        std::string().swap(memory_);
    }
    if (fd_ >= 0) {
        if (!WriteAllFd(fd_, row)) return false;
    } else {
        memory_.append(row);
    }
    ++rows_;
    return true;
}

bool RowSpool::Read(std::size_t from, std::size_t n, std::string& out) {
    if (from + n > rows_) return false;
    if (fd_ < 0) {
        out.assign(memory_, from * rowSize_, n * rowSize_);
        return true;
    }
    out.resize(n * rowSize_);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                    static_cast<off_t>(from * rowSize_ + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace server
