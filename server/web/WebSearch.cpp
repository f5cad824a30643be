// The web record search. Both modes reuse the console server's record query:
// its window parsing, user visibility, the index walk that merges the rows of
// calls with several extensions, and the archive walk with its lock.
//
// Locks: the hub's users and settings are one snapshot taken at the start;
// no in-process lock is held while the index or the archive is read. The
// archive lock "mutexconv" is taken per day folder (per piece of a large one)
// by the walk, only while names are listed and trailers read.
#include "server/web/WebSearch.h"

#include <algorithm>
#include <cstdio>

#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "server/Records.h"
#include "server/TForm1.h"
#include "shared/ArchiveScan.h"
#include "shared/ExtensionList.h"
#include "shared/FixedField.h"

namespace server::web {

namespace {

bool InList(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps at most `max` records; the first one past it marks the result cut
// and ends the walk.
class Collector {
  public:
    Collector(WebSearchResult& result, std::size_t max) : result_(result), max_(max) {}
    bool Add(RecData r) {
        if (result_.records.size() >= max_) {
            result_.cut = true;
            return false;
        }
        result_.records.push_back(std::move(r));
        return true;
    }

  private:
    WebSearchResult& result_;
    std::size_t max_;
};

// yyyymmdd -> dd.mm.yyyy (any other text as it stands).
std::string DayText(const std::string& day) {
    if (day.size() != 8) return day;
    return day.substr(6, 2) + "." + day.substr(4, 2) + "." + day.substr(0, 4);
}

// The date of `days` days after 30.12.1899 as dd.mm.yyyy (proleptic
// Gregorian calendar, days counted from the era's 1 March).
std::string DateAfterEpoch(std::int64_t days) {
    // 30.12.1899 is day -25569 of the Unix count, which starts at 01.01.1970.
    const std::int64_t z = days - 25569 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04lld", static_cast<int>(d), static_cast<int>(m),
                  static_cast<long long>(y));
    return text;
}

// The summed length of a merged call as a time value is written: below one
// day "hh:mm:ss"; from one day on the date and time that the value stands
// for, counted from 30.12.1899 (the date alone for whole days).
std::string MergedDurationText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    constexpr std::int64_t kDay = 86400;
    if (seconds < kDay) return shared::SecondsToText(seconds);
    const std::string date = DateAfterEpoch(seconds / kDay);
    if (seconds % kDay == 0) return date;
    return date + " " + shared::SecondsToText(seconds % kDay);
}

void DatabaseMode(const StateSnapshot& state, const Visibility& v, const RecordWindow& w, Collector& out) {
    auto db = platform::IndexDb::OpenExisting(state.settings.databaseFolder);
    if (!db) return;
    IndexCallMerger merger;
    db->QueryRecords(IndexQueryOf(w), {}, [&](const platform::CallRow& row) {
        IndexRecord rec;
        const auto step = merger.Take(row, rec);
        if (step == IndexCallMerger::Step::kBadLength) return false;  // what was found so far stays
        if (step != IndexCallMerger::Step::kRecord) return true;
        RecData r{row.co, DayText(row.date), row.time, row.length, row.ext, row.number, row.callerId};
        if (rec.merged) {
            // One listed extension lets the call through the filter; a
            // restricted user must be allowed every extension of it.
            const auto exts = shared::ParseBoundedList(rec.extensions);
            const bool byFilter =
                !w.extensions || std::any_of(exts.begin(), exts.end(), [&](auto& e) { return InList(*w.extensions, e); });
            const bool byUser =
                !v.restricted || std::all_of(exts.begin(), exts.end(), [&](auto& e) { return InList(v.allowed, e); });
            if (!byFilter || !byUser) return true;
            r.ext = rec.extensions;
            r.duration = MergedDurationText(rec.seconds);
        } else {
            // A single row's EXT is tested whole, as it stands.
            if (w.extensions && !InList(*w.extensions, row.ext)) return true;
            if (v.restricted && !InList(v.allowed, row.ext)) return true;
        }
        return out.Add(std::move(r));
    });
}

void ArchiveMode(TForm1& hub, const StateSnapshot& state, const Visibility& v, const RecordWindow& w,
                 Collector& out) {
    const shared::ArchiveScanFilter filter = ArchiveFilterOf(w, v);
    platform::NamedMutex mutex("mutexconv", hub.managerFolder + "/locks", hub.clock);
    shared::ScanArchive(state.settings.archiveRoot, filter, ArchiveWalkLock(mutex),
                        [&](const shared::ArchiveRecord& a) {
                            RecData r;
                            r.line = a.lineName;
                            r.date = DayText(a.day);
                            r.time = a.time.substr(0, 2) + ":" + a.time.substr(2, 2) + ":" + a.time.substr(4, 2);
                            r.duration = shared::SecondsToText(a.seconds);
                            r.ext = a.tail.extensions;
                            r.number = a.tail.number;
                            r.callerId = a.tail.callerId;
                            return out.Add(std::move(r));
                        });
}

}  // namespace

void SearchWebRecords(TForm1& hub, const std::string& login, const WebFilter& filter, std::size_t maxRecords,
                      WebSearchResult& result) {
    result = {};
    const auto state = hub.State();
    if (!state) return;
    const auto& users = state->settings.users;
    const auto user = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.name == login; });
    if (user == users.end() || !user->active) return;
    const Visibility v = UserVisibility(*user, *state);

    const auto d1 = ParseQueryDay(filter.date1), d2 = ParseQueryDay(filter.date2);
    const auto t1 = ParseQueryTime(filter.time1), t2 = ParseQueryTime(filter.time2);
    if (!d1 || !d2 || !t1 || !t2) return;
    RecordWindow w;
    w.fromDay = *d1, w.toDay = *d2, w.fromTime = *t1, w.toTime = *t2;
    // An empty list is no filter.
    auto list = [](const std::string& text) -> std::optional<std::vector<std::string>> {
        auto items = shared::ParseBoundedList(text);
        if (items.empty()) return std::nullopt;
        return items;
    };
    w.lines = list(filter.lines);
    w.extensions = list(filter.ext);
    w.numbers = list(filter.number);

    Collector out(result, maxRecords);
    if (state->settings.writeDatabase != 0)
        DatabaseMode(*state, v, w, out);
    else
        ArchiveMode(hub, *state, v, w, out);
}

}  // namespace server::web
