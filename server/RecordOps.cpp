// The requests on single records: fetch, comment, keep flag, delete; and
// the call statistics. A record is named by a key whose start is checked
// whole (shared/RecordKey.h) and is acted on only when the console's user
// may see it; a record it may not see is treated as one that is not there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/IndexDb.h"
#include "server/Records.h"
#include "server/TForm1.h"
#include "shared/ArchiveLayout.h"
#include "shared/ArchiveScan.h"
#include "shared/ExtensionList.h"
#include "shared/FdIo.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

namespace {

using Fd = shared::OwnedFd;

// The day folder of a key, opened without following a link in its last part.
int OpenDayFolder(const StateSnapshot& state, const shared::RecordKey& key) {
    const std::string folder = shared::ArchiveDayFolder(state.settings.archiveRoot, key.day);
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string ArchivePath(const StateSnapshot& state, const shared::RecordKey& key) {
    return shared::ArchiveDayFolder(state.settings.archiveRoot, key.day) + "/" + key.FileName();
}

bool IndexMode(const StateSnapshot& state) { return state.settings.writeDatabase != 0; }

std::optional<shared::RecordKey> ReadKey(RequestContext& c) {
    const auto line = c.stream.ReadField(30);
    const auto start = line ? c.stream.ReadField(30) : std::nullopt;
    if (!start) return std::nullopt;
    return shared::ParseRecordKey(*line, *start);
}

}  // namespace

bool RecordVisible(const StateSnapshot& state, const Visibility& v, const shared::RecordKey& key,
                   platform::IndexDb* db) {
    if (!v.restricted) return true;
    if (v.allowed.empty()) return false;
    shared::ArchiveScanFilter filter;
    filter.allowed = v.allowed;
    {
        const Fd dir(OpenDayFolder(state, key));
        if (dir.fd >= 0) {
            const auto record = shared::ReadArchiveRecord(dir.fd, key.FileName());
            if (record && shared::ArchiveRecordPasses(record->tail, filter)) return true;
        }
    }
    if (!IndexMode(state)) return false;
    std::unique_ptr<platform::IndexDb> own;
    if (!db) db = (own = platform::IndexDb::OpenExisting(state.settings.databaseFolder)).get();
    const auto exts = db ? db->RecordExtensions(key.day, key.time, key.line) : std::nullopt;
    if (!exts) return false;
    for (const auto& text : *exts)
        for (const auto& e : shared::ParseBoundedList(text))
            if (std::find(v.allowed.begin(), v.allowed.end(), e) != v.allowed.end()) return true;
    return false;
}

void FetchRecord(RequestContext& c) {
    const auto key = ReadKey(c);
    if (!key) return;
    const auto state = c.hub.State();
    if (!RecordVisible(*state, PeerVisibility(c.hub, c.peer, *state), *key)) return;
    const Fd dir(OpenDayFolder(*state, *key));
    if (dir.fd < 0) return;
    const Fd file(::openat(dir.fd, key->FileName().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c.stop.stop_requested()) return;
        if (!c.stream.WriteAll(buffer.data(), static_cast<std::size_t>(n))) return;
    }
}

void SetComment(RequestContext& c) {
    const auto line = c.stream.ReadField(30);
    const auto date = line ? c.stream.ReadField(30) : std::nullopt;
    const auto time = date ? c.stream.ReadField(30) : std::nullopt;
    const auto comment = time ? c.stream.ReadField(100) : std::nullopt;
    if (!comment) return;
    const auto key = shared::ParseRecordKey(*line, *date, *time);
    if (!key) return;
    const auto state = c.hub.State();
    if (!RecordVisible(*state, PeerVisibility(c.hub, c.peer, *state), *key)) return;
    // The trailer first (a file without one is left as it is), then the index.
    shared::PatchComment(ArchivePath(*state, *key), *comment);
    if (!IndexMode(*state)) return;
    if (auto db = platform::IndexDb::OpenExisting(state->settings.databaseFolder))
        db->UpdateComment(key->day, key->time, key->line, *comment);
}

void SetKeepFlag(RequestContext& c) {
    const auto key = ReadKey(c);
    const auto flag = key ? c.stream.ReadField(1) : std::nullopt;
    if (!flag) return;
    const bool keep = *flag == "1";
    const auto state = c.hub.State();
    if (!RecordVisible(*state, PeerVisibility(c.hub, c.peer, *state), *key)) return;
    shared::PatchKeepMark(ArchivePath(*state, *key), keep);
    if (!IndexMode(*state)) return;
    if (auto db = platform::IndexDb::OpenExisting(state->settings.databaseFolder))
        db->UpdateKeepFlag(key->day, key->time, key->line, keep);
}

void DeleteRecords(RequestContext& c) {
    const auto countText = c.stream.ReadField(10);
    long long count = 0;
    if (!countText || !shared::ParseInt(*countText, count) || count < 0 || count > kMaxDeleteKeys) return;
    // Every key before anything changes: a request cut short changes nothing.
    std::vector<std::optional<shared::RecordKey>> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        const auto line = c.stream.ReadField(30);
        const auto start = line ? c.stream.ReadField(30) : std::nullopt;
        if (!start) return;
        keys.push_back(shared::ParseRecordKey(*line, *start));
    }
    if (keys.empty()) return;
    const auto state = c.hub.State();
    const Visibility v = PeerVisibility(c.hub, c.peer, *state);
    std::unique_ptr<platform::IndexDb> db;
    if (IndexMode(*state)) db = platform::IndexDb::OpenExisting(state->settings.databaseFolder);
    for (const auto& key : keys) {
        if (!key || !RecordVisible(*state, v, *key, db.get())) continue;  // names no record
        const std::string name = key->FileName();
        {
            // Regular files only, never through a link; under the record lock.
            const Fd dir(OpenDayFolder(*state, *key));
            if (dir.fd >= 0)
                if (auto record = shared::LockedRecord::Open(dir.fd, name, false)) record->Unlink();
        }
        if (!IndexMode(*state)) continue;
        // The record's rows and the run of further-extension rows merged into it.
        const std::string names[] = {name};
        if (!db || !db->DeleteRecordRows(key->day, names)) return;  // the rest of the list is left
    }
}

void CallStatistics(RequestContext& c) {
    const auto from = c.stream.ReadField(30);
    const auto to = from ? c.stream.ReadField(30) : std::nullopt;
    const auto mode = to ? c.stream.ReadField(1) : std::nullopt;
    if (!mode) return;
    auto day = [](const std::string& s) -> std::optional<std::string> {
        if (s.size() < 10) return std::nullopt;
        std::string d = s.substr(6, 4) + s.substr(3, 2) + s.substr(0, 2);
        if (!std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
        return d;
    };
    const auto fromDay = day(*from), toDay = day(*to);
    const auto state = c.hub.State();
    const Visibility v = PeerVisibility(c.hub, c.peer, *state);
    std::vector<console::StatisticsRow> rows;
    if (fromDay && toDay) {
        auto db = platform::IndexDb::OpenExisting(state->settings.databaseFolder);
        std::function<bool(std::string_view)> visible;
        if (v.restricted)
            visible = [&](std::string_view ext) {
                return std::find(v.allowed.begin(), v.allowed.end(), ext) != v.allowed.end();
            };
        const auto totals = db ? db->CallStatistics(*fromDay, *toDay, *mode != "0", visible) : std::nullopt;
        if (totals)
            for (const auto& t : *totals)
                rows.push_back({t.name, std::to_string(t.incomingCount), shared::SecondsToText(t.incomingSeconds),
                                std::to_string(t.outgoingCount), shared::SecondsToText(t.outgoingSeconds),
                                std::to_string(t.AllCount()), shared::SecondsToText(t.AllSeconds())});
    }
    c.stream.WriteAll(console::EncodeStatistics(rows));
}

void RegisterRecordHandlers(TForm1& hub) {
    hub.RegisterHandler('d', QueryRecords);
    hub.RegisterHandler('i', FetchRecord);
    hub.RegisterHandler('m', SetComment);
    hub.RegisterHandler('n', DeleteRecords);
    hub.RegisterHandler('r', SetKeepFlag);
    hub.RegisterHandler('z', CallStatistics);
}

}  // namespace server
