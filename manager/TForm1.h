// PKManager's hub: the settings, the call-number tables and their locks, the
// host threads, PKManager.log, the start-up and the orderly stop.
//
// Lock order: settingsLock before mutexGetNum. The shared named mutexes
// ("mutexconv", "muaddtofile") are never taken while either is held. The
// lock of the recordings in hand is taken alone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manager/CallInfoTable.h"
#include "manager/ManagerSettings.h"
#include "manager/MoveFileTh.h"
#include "manager/Segments.h"
#include "platform/Clock.h"
#include "platform/Worker.h"
#include "shared/InstallPath.h"
#include "shared/Retry.h"
#include "shared/ScrambleText.h"

namespace manager {

class GetDataTh;
class ServiceTh;

// How the settings loads create the workers whose existence the settings
// decide. Each returns the body of the thread; the body runs until its stop
// token is requested. Tests put their own factories here before FormCreate.
struct WorkerFactories {
    std::function<platform::Worker::Body(const std::string& billexFolder)> billex;  // BillexTh
    std::function<platform::Worker::Body()> cti;                                    // CtiTh
    std::function<platform::Worker::Body(const AutoDeleteLimits&)> autoDelete;      // DeleteFileTh
};

class TForm1 {
  public:
    // `installRoot` ends with "/"; the manager folder is its "PKManager",
    // with the recordings in its "TempData" and the named mutexes in "locks".
    explicit TForm1(std::string installRoot = shared::InstallRoot(),
                    platform::Clock& clock = platform::RealClock());
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Reads the scrambler key and starts the host threads; the settings
    // thread loads the settings before the recording watcher begins.
    void FormCreate();
    // Stops every thread PKManager started and waits for them. Runs once.
    void Shutdown();

    // Appends `text` and a line end to PKManager.log (20 tries, 10 ms
    // apart); after the last failed try the line is dropped.
    void AppendManagerLog(std::string_view text);
    // The same, with the date and time in front.
    void LogLine(std::string_view text);

    // A consistent copy of the settings, taken under settingsLock.
    ManagerSettings SnapshotSettings();

    GetDataTh& Settings() { return *getDataTh_; }
    ServiceTh& Watcher() { return *serviceTh_; }

    // Starts a mover for a finished recording unless one holds it already.
    // False when it was held (or PKManager is stopping).
    bool StartMover(FinishedRecording recording);
    // True while a mover holds the recording.
    bool InHand(const std::string& fileName);
    // A mover takes a further file of TempData (a piece it cuts from its
    // recording) before the file appears there, so no other mover starts for
    // it. False when a mover holds it already.
    bool ClaimInHand(const std::string& fileName);
    // Lets go of a file taken with ClaimInHand (or by StartMover).
    void ReleaseInHand(const std::string& fileName);

    // A mover left its recording in TempData for a later try; `logLine` goes
    // to PKManager.log the first time for each recording.
    void NoteRecordingWaiting(const std::string& fileName, const std::string& logLine);
    bool RecordingsWaiting() const { return recordingsWaiting_; }
    void ClearWaiting() { recordingsWaiting_ = false; }
    // Called after every settings load: the recordings are looked at again.
    void SettingsLoaded();

    platform::Clock& clock;
    const std::string installRoot;
    const std::string managerFolder;
    const std::string tempDataFolder;
    const std::string locksFolder;
    shared::ScrambleKey scrambleKey = shared::DefaultScrambleKey();
    shared::Retry logRetry = shared::Retry::Times(20, 10);
    WorkerFactories factories;

    std::mutex settingsLock;
    ManagerSettings settings;  // guarded by settingsLock

    // "mutexgetnum": guards the three call-number tables.
    std::mutex mutexGetNum;
    CallInfoTable callInfo;
    std::vector<ipnumberinfo> ipNumberTable;
    std::vector<kmnumberinfo> kmNumberTable;

    // The play-notice number shared by the movers.
    PlayNoticeCounter playNotices;

    // One mover per finished recording.
    platform::WorkerRegistry moveFileThreads;

  private:
    void LoadScrambleKey();
    void HttpMonThExecute(std::stop_token stop);
    void IpNumberThExecute(std::stop_token stop);

    std::unique_ptr<GetDataTh> getDataTh_;
    std::unique_ptr<ServiceTh> serviceTh_;
    platform::Worker httpMonTh_;
    platform::Worker ipNumberTh_;
    bool started_ = false;
    bool stopped_ = false;

    std::mutex handLock_;                    // guards the three below
    std::set<std::string> inHand_;           // recordings that a mover holds
    std::set<std::string> reportedWaiting_;  // recordings whose wait was logged
    bool acceptingMovers_ = true;
    std::atomic<bool> recordingsWaiting_{false};
};

}  // namespace manager
