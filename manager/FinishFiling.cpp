#include "manager/FinishFiling.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "manager/Filing.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/ArchiveLayout.h"
#include "shared/PlayNotice.h"

namespace manager {
namespace {

FilingContext ContextFor(TForm1& hub, const std::string& archiveRoot, std::stop_token stop) {
    FilingContext ctx;
    ctx.archiveRoot = archiveRoot;
    ctx.tempDataFolder = hub.tempDataFolder;
    ctx.lockFolder = hub.locksFolder;
    ctx.clock = &hub.clock;
    ctx.log = [&hub](std::string_view line) { hub.AppendManagerLog(line); };
    ctx.stop = stop;
    return ctx;
}

// A notice of this record still waits in TempData (written before a kill,
// not yet taken by the console server).
bool NoticeWaiting(TForm1& hub, const PlayNoticeRecord& record) {
    for (const auto& f : platform::ListFolder(hub.tempDataFolder)) {
        if (!f.regular || !shared::PlayNoticeSlot(f.name)) continue;
        const auto bytes = platform::ReadFile(hub.tempDataFolder + "/" + f.name);
        const auto notice = bytes ? shared::PlayNotice::Parse(*bytes) : std::nullopt;
        if (notice && notice->serial.starts_with(record.serial.substr(0, 15)) &&
            notice->channel.starts_with(record.channel.substr(0, 2)) && notice->start == record.startText)
            return true;
    }
    return false;
}

bool IsDayName(const std::string& name) {
    if (name.size() != 8) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// Removes the regular files of `folder` that `leftover` picks and `keep`
// does not hold; the number removed.
template <class Pick>
int RemoveLeftovers(const std::string& folder, const std::set<std::string>& keep, Pick&& leftover) {
    int removed = 0;
    for (const auto& f : platform::ListFolder(folder)) {
        const std::string path = folder + "/" + f.name;
        if (!f.regular || !leftover(f.name) || keep.count(path)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

// Finishes an entry a killed run left: the record is put in place (or found
// where it was put), its recording deleted, then the notice and the rows.
void FinishLeftEntry(TForm1& hub, JournalEntry& e, const ManagerSettings& s, std::stop_token stop) {
    const FilingContext ctx = ContextFor(hub, e.archiveRoot, stop);
    const std::string source = hub.tempDataFolder + "/" + e.recording;
    if (!e.placed) {
        FiledRecord placed;
        if (platform::FileExists(e.staging)) {
            placed = PlaceStaged(ctx, e.staging, e.recording, e.lineName);
            if (!placed.Filed()) {
                ::unlink(e.staging.c_str());
                hub.journal.Remove(e.recording);
                if (!stop.stop_requested())
                    hub.LogLine("Запись " + e.recording +
                                " не подшита после перезапуска и будет подшита заново из TempData");
                return;
            }
        } else if (auto found = FindPlaced(ctx, e.recording, e.lineName, e.device, e.inode)) {
            placed = *found;
        } else {
            // Never put in place: the recording, still in TempData, is filed anew.
            hub.journal.Remove(e.recording);
            if (!platform::FileExists(source))
                hub.LogLine("Запись " + e.recording + " из журнала подшивки не найдена ни в TempData, ни в архиве");
            return;
        }
        ShiftEntry(e, placed.shiftSeconds);
        e.placed = true;
    }
    // The record is in the archive: its recording goes.
    if (platform::FileExists(source) && ::unlink(source.c_str()) != 0 && errno != ENOENT)
        hub.LogLine("Запись " + e.recording + " подшита, но не удаляется из TempData: код " + std::to_string(errno));
    FinishFiledRecord(hub, e, s, stop, /*replay=*/true);
}

}  // namespace

bool WriteIndexRows(TForm1& hub, const ManagerSettings& s, const std::vector<platform::CallRowInput>& rows,
                    const std::string& recordingName) {
    if (!s.writeDatabase || rows.empty()) return true;
    const std::string& folder = s.databaseFolder;
    if (folder.empty() || folder[0] != '/') {
        hub.LogOnce("database folder " + folder,
                    folder.empty() ? "Папка базы данных не задана: строки индекса не записываются"
                                   : "Папка базы данных " + folder +
                                         " задана не полным путём: строки индекса не записываются");
        return true;
    }
    platform::SqlServerLinkSettings sql;
    sql.server = s.sqlServer;
    sql.windowsAuthorization = s.windowsAuthorization;
    sql.user = s.sqlUser;
    sql.password = s.sqlPassword;
    auto diag = [](std::string_view text) { platform::Diag(text); };
    auto r = platform::InsertCallRows(folder, sql, rows, diag);
    if (r.damaged && hub.IndexDamaged(folder, s.archiveRoot)) r = platform::InsertCallRows(folder, sql, rows, diag);
    // One line for each time the index becomes unreachable, not one for every record meanwhile.
    const std::string key = "rows " + folder;
    if (r.callsRows) {
        hub.ForgetLogged(key);
        return true;
    }
    hub.LogOnce(key, "Строки индекса записи " + recordingName + " не записаны в базу " + folder +
                         ": будут записаны при следующей попытке (и строки следующих записей тоже)");
    return false;
}

void FinishFiledRecord(TForm1& hub, JournalEntry& e, const ManagerSettings& s, std::stop_token stop, bool replay) {
    if (e.noticePending) {
        if (replay && NoticeWaiting(hub, e.notice)) {
            e.noticePending = false;
        } else {
            const auto written = WritePlayNotice(
                hub.tempDataFolder, hub.locksFolder, hub.clock, hub.playNotices, e.notice,
                [&hub](std::string_view text) { platform::Diag(text); }, stop);
            if (written) {
                e.noticePending = false;
            } else {
                hub.LogLine("Уведомление о записи " + e.recording +
                            " не записано: будет записано при следующей попытке");
            }
        }
    }
    if (e.rowsPending && WriteIndexRows(hub, s, e.rows, e.recording)) e.rowsPending = false;
    if (!e.noticePending && !e.rowsPending) {
        hub.journal.Remove(e.recording);
        return;
    }
    if (!hub.journal.Write(e, false)) platform::Diag("journal entry of " + e.recording + " not rewritten");
    hub.NoteEntriesPending();
}

void RepairAfterCrash(TForm1& hub, std::stop_token stop) {
    const ManagerSettings s = hub.SnapshotSettings();
    std::vector<std::string> bad;
    auto entries = hub.journal.ReadAll(&bad);
    for (const auto& name : bad) hub.LogLine("Запись журнала подшивки " + name + " не читается и удалена");

    // Staging files that an entry names are finished below; every other one
    // was left by a kill before its record was complete.
    std::set<std::string> keep;
    std::set<std::string> roots;
    if (!s.archiveRoot.empty()) roots.insert(s.archiveRoot);
    for (const auto& e : entries) {
        keep.insert(e.staging);
        if (!e.archiveRoot.empty()) roots.insert(e.archiveRoot);
    }
    int removed = RemoveLeftovers(hub.tempDataFolder, keep, [](const std::string& name) {
        return name.starts_with(kNoticeTempPrefix) || name.starts_with(kSegmentTempPrefix);
    });
    for (const auto& root : roots) {
        const std::string voice = shared::ArchiveVoiceFolder(root);
        removed += RemoveLeftovers(voice + "/" + std::string(kStagingFolderName), keep,
                                   [](const std::string& name) { return name.ends_with(kStagingSuffix); });
        for (const auto& day : platform::ListFolder(voice)) {
            if (day.regular || !IsDayName(day.name)) continue;
            removed += RemoveLeftovers(voice + "/" + day.name, keep, [](const std::string& name) {
                return name.starts_with(kDayStagingPrefix);
            });
        }
    }
    if (removed > 0)
        hub.LogLine("Удалены временные файлы, оставшиеся после аварийного завершения: " + std::to_string(removed));

    for (auto& e : entries) {
        if (stop.stop_requested()) return;
        FinishLeftEntry(hub, e, s, stop);
    }
    if (!entries.empty())
        hub.LogLine("Журнал подшивки после перезапуска просмотрен: записей " + std::to_string(entries.size()));
}

void RetryPendingEntries(TForm1& hub, std::stop_token stop) {
    hub.ClearEntriesPending();
    const ManagerSettings s = hub.SnapshotSettings();
    for (auto& e : hub.journal.ReadAll()) {
        if (stop.stop_requested()) return;
        // A mover still files it, or has not put it in place yet: looked at next time.
        if (!e.placed || hub.InHand(e.recording)) {
            hub.NoteEntriesPending();
            continue;
        }
        FinishLeftEntry(hub, e, s, stop);
    }
}

}  // namespace manager
