#include "manager/ServiceTh.h"

#include <memory>

#include "manager/FinishFiling.h"
#include "manager/GetDataTh.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/RecordingName.h"
#include "shared/SegmentFile.h"

namespace manager {
namespace {

// Retry of the watch when TempData cannot be watched.
constexpr std::uint32_t kWatchRetryMs = 1000;
// How often a watch with waiting recordings looks at the time.
constexpr int kWaitingPollMs = 1000;

}  // namespace

std::optional<FinishedRecording> HandOverOf(const std::string& managerFolder, const std::string& name,
                                            bool* unknownUnit) {
    // Only finished recordings: segment files ("1"), recordings still being
    // written ("3") and every other file are someone else's.
    if (name.empty() || name[0] != kFinishedState) return std::nullopt;
    const auto parts = PartsOfRecording(name);
    if (!parts) return std::nullopt;
    const RecordingLine line = LineOfRecording(managerFolder, *parts);
    if (unknownUnit) *unknownUnit = !line.found;
    return FinishedRecording{name, line.lineName, parts->IsKM()};
}

ServiceTh::ServiceTh(TForm1& hub) : hub_(hub) {}

ServiceTh::~ServiceTh() {
    Stop();
}

void ServiceTh::Start() {
    thread_.Start("ServiceTh", [this](std::stop_token st) {
        // No recording is taken before the first settings load is complete.
        if (hub_.Settings().WaitFirstLoad(st)) WatchFinishedRecordings(st);
    });
}

void ServiceTh::RequestRescan() {
    rescan_ = true;
    Wake();
}

void ServiceTh::Wake() {
    std::lock_guard lock(watcherMutex_);
    if (watcher_) watcher_->Wake();
}

void ServiceTh::HandleFinishedRecording(const std::string& name) {
    if (hub_.InHand(name)) return;
    bool unknownUnit = false;
    auto recording = HandOverOf(hub_.managerFolder, name, &unknownUnit);
    if (!recording) return;
    if (unknownUnit)
        hub_.LogLine("Устройство записи " + name +
                     " не найдено в файлах регистрации: запись подшивается без имени линии");
    hub_.StartMover(std::move(*recording));
}

void ServiceTh::Rescan() {
    hub_.ClearWaiting();
    bool ok = false;
    for (const auto& entry : platform::ListFolder(hub_.tempDataFolder, &ok)) {
        if (!entry.regular) continue;
        if (entry.name[0] == shared::kSegmentState)
            HandleLeftSegment(entry.name);
        else
            HandleFinishedRecording(entry.name);
    }
}

void ServiceTh::HandleLeftSegment(const std::string& name) {
    // The mover that cuts a recording holds each piece before it appears,
    // so a piece no mover holds was left by an earlier try.
    if (hub_.InHand(name)) return;
    auto recording = HandOverOf(hub_.managerFolder, shared::WithState(name, kFinishedState));
    if (!recording) return;
    recording->fileName = name;
    hub_.StartMover(std::move(*recording));
}

void ServiceTh::WatchFinishedRecordings(std::stop_token stop) {
    // What a kill of an earlier run left is finished before any mover starts.
    RepairAfterCrash(hub_, stop);
    std::unique_ptr<platform::DirWatcher> watcher;
    std::uint32_t lastRescan = hub_.clock.TickMs();
    std::uint32_t lastRetry = hub_.clock.TickMs();
    bool wasPending = false;
    bool reported = false;
    bool wasWaiting = false;
    auto publish = [this](platform::DirWatcher* w) {
        std::lock_guard lock(watcherMutex_);
        watcher_ = w;
    };
    while (!stop.stop_requested()) {
        if (!watcher || !watcher->Ok()) {
            publish(nullptr);
            platform::MakeFolders(hub_.tempDataFolder);
            watcher = std::make_unique<platform::DirWatcher>(hub_.tempDataFolder, platform::kDirRenamedTo);
            if (!watcher->Ok()) {
                if (!reported) platform::Diag(watcher->Error());
                reported = true;
                if (!hub_.clock.SleepFor(kWatchRetryMs, stop)) break;
                continue;
            }
            reported = false;
            publish(watcher.get());
            // Whatever finished while nothing watched.
            rescan_ = true;
        }
        // Recordings that wait are tried again kWaitingRescanMs after the
        // first of them was left.
        const bool waiting = hub_.RecordingsWaiting();
        if (waiting && !wasWaiting) lastRescan = hub_.clock.TickMs();
        wasWaiting = waiting;
        if (rescan_.exchange(false) ||
            (waiting && platform::TickDiff(hub_.clock.TickMs(), lastRescan) >= kWaitingRescanMs)) {
            lastRescan = hub_.clock.TickMs();
            Rescan();
            // A settings load may have brought the index folder back.
            if (hub_.EntriesPending()) {
                lastRetry = hub_.clock.TickMs();
                RetryPendingEntries(hub_, stop);
            }
        }
        // Journal entries whose rows or notice wait are tried again as often.
        const bool pending = hub_.EntriesPending();
        if (pending && !wasPending) lastRetry = hub_.clock.TickMs();
        wasPending = pending;
        if (pending && platform::TickDiff(hub_.clock.TickMs(), lastRetry) >= kWaitingRescanMs) {
            lastRetry = hub_.clock.TickMs();
            RetryPendingEntries(hub_, stop);
            wasPending = hub_.EntriesPending();
        }
        for (const auto& change : watcher->Wait(stop, waiting || pending ? kWaitingPollMs : -1)) {
            if (change.kind == platform::DirChangeKind::Overflow)
                rescan_ = true;  // renames were lost
            else if (change.kind == platform::DirChangeKind::RenamedTo)
                HandleFinishedRecording(change.name);
        }
    }
    publish(nullptr);
}

}  // namespace manager
