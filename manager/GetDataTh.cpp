#include "manager/GetDataTh.h"

#include <algorithm>

#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/TextLog.h"
#include "shared/SqlServerIni.h"
#include "shared/UserSettingsFile.h"

namespace manager {
namespace {

// A settings file larger than this is not a settings file.
constexpr std::uint64_t kMaxDataFileSize = 16u << 20;
// Retry of the settings watch when the manager folder cannot be watched.
constexpr std::uint32_t kWatchRetryMs = 1000;

std::span<const std::uint8_t> BytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

AutoDeleteLimits NormalizedLimits(std::int32_t days, std::int32_t percent, std::string archiveRoot) {
    // A share outside 0..100 is no limit the administrator set (a negative
    // one would otherwise empty the archive): the share rule is off.
    return {std::max(days, 0), percent < 0 || percent > 100 ? 100 : percent, std::move(archiveRoot)};
}

GetDataTh::GetDataTh(TForm1& hub) : hub_(hub) {}

GetDataTh::~GetDataTh() {
    Stop();
}

void GetDataTh::Start() {
    thread_.Start("GetDataTh", [this](std::stop_token st) { Execute(st); });
}

void GetDataTh::Stop() {
    thread_.Stop();
    std::vector<std::unique_ptr<platform::Worker>> all;
    {
        std::lock_guard lock(workersLock_);
        for (auto* slot : {&billexThread_, &ctiThread_, &deleteThread_})
            if (*slot) all.push_back(std::move(*slot));
        for (auto& w : retired_) all.push_back(std::move(w));
        retired_.clear();
    }
    // Joined without the settings lock: a worker may be waiting for it.
    for (auto& w : all) w->RequestStop();
    all.clear();
    {
        std::lock_guard lock(firstLoadMutex_);
        firstLoadDone_ = true;
    }
    firstLoadCv_.notify_all();
}

bool GetDataTh::WaitFirstLoad(std::stop_token stop) {
    std::unique_lock lock(firstLoadMutex_);
    return firstLoadCv_.wait(lock, stop, [this] { return firstLoadDone_; });
}

bool GetDataTh::HandleSettingsChange(const platform::DirChange& change) {
    using K = platform::DirChangeKind;
    if (change.kind == K::Overflow) return true;
    return (change.kind == K::Written || change.kind == K::RenamedTo) &&
           change.name == shared::kUserSettingsFileName;
}

void GetDataTh::Execute(std::stop_token stop) {
    // The watch begins before the first load, so a write during that load
    // is not missed.
    auto watcher = std::make_unique<platform::DirWatcher>(hub_.managerFolder,
                                                          platform::kDirWritten | platform::kDirRenamedTo);
    if (!watcher->Ok()) platform::Diag(watcher->Error());
    LoadManagerSettings();
    {
        std::lock_guard lock(firstLoadMutex_);
        firstLoadDone_ = true;
    }
    firstLoadCv_.notify_all();

    while (!stop.stop_requested()) {
        if (!watcher->Ok()) {
            if (!hub_.clock.SleepFor(kWatchRetryMs, stop)) break;
            watcher = std::make_unique<platform::DirWatcher>(hub_.managerFolder,
                                                             platform::kDirWritten | platform::kDirRenamedTo);
            if (watcher->Ok()) {
                LoadManagerSettings();
                hub_.SettingsLoaded();
            }
            continue;
        }
        const auto changes = watcher->Wait(stop);
        if (std::any_of(changes.begin(), changes.end(), HandleSettingsChange)) {
            LoadManagerSettings();
            // The archive folder may be there now for recordings that wait.
            hub_.SettingsLoaded();
        }
    }
}

void GetDataTh::ReadSqlServerIni(ManagerSettings& s) {
    const std::string path = hub_.managerFolder + "/" + shared::kSqlServerIniName;
    if (const auto text = platform::ReadFile(path)) {
        if (const auto sql = shared::ParseSqlServerIni(*text)) {
            s.sqlServer = sql->server;
            s.windowsAuthorization = sql->windowsAuthorization;
            s.sqlUser = sql->user;
            s.sqlPassword = sql->password;
        }
        return;
    }
    if (platform::FileExists(path)) return;  // there, but not readable
    // Created with empty values; never over a file that appeared meanwhile.
    const std::string temp = hub_.managerFolder + "/." + shared::kSqlServerIniName + ".new";
    if (platform::WriteFileAtomic(temp, shared::EmptySqlServerIni(), shared::kSqlServerIniMode) &&
        !platform::RenameNoReplace(temp, path))
        platform::RemoveFile(temp);
    s.sqlServer.clear();
}

void GetDataTh::Adjust(std::unique_ptr<platform::Worker>& slot, bool wanted, const char* name,
                       bool emptiesCallInfo, const std::function<platform::Worker::Body()>& makeBody,
                       bool restart) {
    if (slot && restart) {
        // Ended before its successor starts, so the two never overlap.
        slot->Stop();
        slot.reset();
    }
    if (wanted && !slot) {
        if (emptiesCallInfo) {
            std::lock_guard numbers(hub_.mutexGetNum);
            hub_.callInfo.Clear();
        }
        if (auto body = makeBody()) slot = std::make_unique<platform::Worker>(name, std::move(body));
    } else if (!wanted && slot) {
        // Asked to stop and joined later: it may be waiting for settingsLock.
        slot->RequestStop();
        retired_.push_back(std::move(slot));
    }
}

void GetDataTh::LoadManagerSettings() {
    ManagerSettings sql;
    {
        std::lock_guard lock(hub_.settingsLock);
        sql = hub_.settings;
    }
    ReadSqlServerIni(sql);

    const std::string path = hub_.managerFolder + "/" + shared::kUserSettingsFileName;
    std::optional<shared::UserSettings> file;
    if (const auto size = platform::FileSize(path); size && *size > kMaxDataFileSize) {
        hub_.LogLine("Файл настроек data не загружен: его размер " + std::to_string(*size) +
                     " байт слишком велик; действуют прежние настройки");
        platform::Diag("settings file " + path + " is " + std::to_string(*size) + " bytes; not loaded");
    } else if (const auto bytes = platform::ReadFile(path)) {
        shared::UserSettingsError error;
        file = shared::DecodeUserSettings(BytesOf(*bytes), hub_.scrambleKey, &error);
        if (!file) {
            hub_.LogLine("Файл настроек data не загружен: он обрезан или повреждён (байт " +
                         std::to_string(error.offset) + "); действуют прежние настройки");
            platform::Diag("settings file " + path + " refused at byte " + std::to_string(error.offset) +
                           ": " + error.what);
        }
    }

    std::unique_lock lock(hub_.settingsLock);
    ManagerSettings& s = hub_.settings;
    s.sqlServer = sql.sqlServer;
    s.windowsAuthorization = sql.windowsAuthorization;
    s.sqlUser = sql.sqlUser;
    s.sqlPassword = sql.sqlPassword;
    if (file) {
        s.archiveRoot = file->archiveRoot;
        s.minDuration = file->minDuration;
        s.numberSource = file->numberSource;
        s.billexFolder = file->billexFolder;
        s.recordMode = file->recordMode;
        s.exceptList = file->exceptList;
        s.onlyList = file->onlyList;
        s.monoFormat = file->monoFormat;
        s.stereoFormat = file->stereoFormat;
        s.splitTransferred = file->splitTransferred;
        s.logging = file->logging;
        s.writeDatabase = file->writeDatabase;
        s.databaseFolder = file->databaseFolder;
    }

    if (!file) return;
    const ManagerSettings loaded = s;
    lock.unlock();

    // The workers are started and stopped without the settings lock: one
    // that takes it as it starts or ends would wait for this load forever.
    if (file->folderLimitPercent < 0 || file->folderLimitPercent > 100) {
        if (file->folderLimitPercent != reportedShare_)
            hub_.LogLine("Доля диска для автоудаления " + std::to_string(file->folderLimitPercent) +
                         "% вне пределов 0..100: удаление по доле диска отключено");
        reportedShare_ = file->folderLimitPercent;
    } else {
        reportedShare_ = -1;
    }
    std::lock_guard workers(workersLock_);
    // Workers that ended on their own no longer run.
    std::erase_if(retired_, [](const auto& w) { return w->Finished(); });
    for (auto* slot : {&billexThread_, &ctiThread_, &deleteThread_})
        if (*slot && (*slot)->Finished()) slot->reset();

    // In this order: billing import, CTI, auto-delete. A number source that
    // starts empties the call table first, so no row of the old source is used.
    const AutoDeleteLimits limits =
        NormalizedLimits(file->daysBeforeDelete, file->folderLimitPercent, file->archiveRoot);
    const auto& f = hub_.factories;
    // A number source that ends is asked to stop before the next one empties
    // the call table, so it cannot append after that.
    if (loaded.numberSource != kNumbersFromBilling) Adjust(billexThread_, false, "BillexTh", true, {});
    if (loaded.numberSource != kNumbersFromCti) Adjust(ctiThread_, false, "CtiTh", true, {});
    Adjust(billexThread_, loaded.numberSource == kNumbersFromBilling, "BillexTh", true,
           [&] { return f.billex ? f.billex(loaded.billexFolder) : platform::Worker::Body{}; });
    Adjust(ctiThread_, loaded.numberSource == kNumbersFromCti, "CtiTh", true,
           [&] { return f.cti ? f.cti() : platform::Worker::Body{}; });
    // Changed limits or root restart the auto-delete worker, so it never
    // goes on deleting by limits the administrator has given up.
    Adjust(
        deleteThread_, limits.On(), "DeleteFileTh", false,
        [&] { return f.autoDelete ? f.autoDelete(limits) : platform::Worker::Body{}; },
        deleteThread_ && limits.On() && !(limits == deleteLimits_));
    if (deleteThread_) deleteLimits_ = limits;
}

}  // namespace manager
