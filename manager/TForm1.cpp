#include "manager/TForm1.h"

#include "platform/ScrambleKeySetting.h"

#include "manager/BillexTh.h"
#include "manager/CtiTh.h"
#include "manager/DeleteFileTh.h"
#include "manager/GetDataTh.h"
#include "manager/IpNumberTh.h"
#include "manager/ServiceTh.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "shared/LogLine.h"

namespace manager {
namespace {

// The idle host thread: one long sleep, then shorter ones until the stop.
constexpr std::uint32_t kHttpMonFirstSleepMs = 100000;
constexpr std::uint32_t kHttpMonSleepMs = 20000;

}  // namespace

TForm1::TForm1(std::string root, platform::Clock& c)
    : clock(c),
      installRoot(std::move(root)),
      managerFolder(installRoot + "PKManager"),
      tempDataFolder(managerFolder + "/TempData"),
      locksFolder(managerFolder + "/locks") {
    factories.billex = [this](const std::string& folder) -> platform::Worker::Body {
        return [this, folder](std::stop_token st) { BillexTh(*this, folder).Execute(st); };
    };
    factories.cti = [this]() -> platform::Worker::Body {
        return [this](std::stop_token st) { CtiTh(*this).Execute(st); };
    };
    factories.autoDelete = [this](const AutoDeleteLimits& limits) { return MakeDeleteFileTh(*this, limits); };
    getDataTh_ = std::make_unique<GetDataTh>(*this);
    serviceTh_ = std::make_unique<ServiceTh>(*this);
}

TForm1::~TForm1() {
    Shutdown();
}

void TForm1::AppendManagerLog(std::string_view text) {
    platform::AppendLogLine(managerFolder + "/PKManager.log", text, logRetry);
}

void TForm1::LogLine(std::string_view text) {
    AppendManagerLog(shared::PlainLogLine(clock.Now(), text));
}

ManagerSettings TForm1::SnapshotSettings() {
    std::lock_guard lock(settingsLock);
    return settings;
}

void TForm1::LoadScrambleKey() {
    scrambleKey = platform::LoadScrambleKey(platform::Registry(installRoot + "registry.ini"));
}

void TForm1::FormCreate() {
    if (started_) return;
    started_ = true;
    if (!platform::MakeFolders(managerFolder)) platform::Diag("cannot create " + managerFolder);
    LoadScrambleKey();
    httpMonTh_.Start("HttpMonTh", [this](std::stop_token st) { HttpMonThExecute(st); });
    getDataTh_->Start();
    serviceTh_->Start();
    ipNumberTh_.Start("IpNumberTh", [this](std::stop_token st) { IpNumberThExecute(st); });
}

void TForm1::Shutdown() {
    if (stopped_) return;
    stopped_ = true;
    // Every thread is asked first, so they all end together. The watcher
    // has ended before the movers are stopped, so no mover starts after.
    for (auto* w : {&httpMonTh_, &ipNumberTh_}) w->RequestStop();
    serviceTh_->RequestStop();
    {
        std::lock_guard lock(handLock_);
        acceptingMovers_ = false;
    }
    serviceTh_->Stop();
    moveFileThreads.StopAll();
    getDataTh_->Stop();
    for (auto* w : {&httpMonTh_, &ipNumberTh_}) w->Stop();
}

bool TForm1::StartMover(FinishedRecording recording) {
    {
        std::lock_guard lock(handLock_);
        if (!acceptingMovers_ || !inHand_.insert(recording.fileName).second) return false;
    }
    moveFileThreads.Spawn("MoveFileTh", [this, recording](std::stop_token st) {
        MoveFileTh mover(*this, recording);
        mover.Execute(st);
        for (const auto& piece : mover.Claimed()) ReleaseInHand(piece);
        ReleaseInHand(recording.fileName);
    });
    return true;
}

bool TForm1::InHand(const std::string& fileName) {
    std::lock_guard lock(handLock_);
    return inHand_.count(fileName) != 0;
}

bool TForm1::ClaimInHand(const std::string& fileName) {
    std::lock_guard lock(handLock_);
    return inHand_.insert(fileName).second;
}

void TForm1::ReleaseInHand(const std::string& fileName) {
    const bool gone = !platform::FileExists(tempDataFolder + "/" + fileName);
    std::lock_guard lock(handLock_);
    inHand_.erase(fileName);
    if (gone) reportedWaiting_.erase(fileName);
}

void TForm1::NoteRecordingWaiting(const std::string& fileName, const std::string& logLine) {
    bool first;
    {
        std::lock_guard lock(handLock_);
        first = reportedWaiting_.insert(fileName).second;
    }
    if (first) LogLine(logLine);
    recordingsWaiting_ = true;
    serviceTh_->Wake();
}

void TForm1::SettingsLoaded() {
    serviceTh_->RequestRescan();
}

void TForm1::HttpMonThExecute(std::stop_token stop) {
    if (!clock.SleepFor(kHttpMonFirstSleepMs, stop)) return;
    while (clock.SleepFor(kHttpMonSleepMs, stop)) {
    }
}

void TForm1::IpNumberThExecute(std::stop_token stop) {
    IpNumberTh(*this).Execute(stop);
}

}  // namespace manager
