// PKManager's settings thread: loads the settings at start and again each
// time "data" is complete after a write (closed after writing, or renamed
// into place), and starts and stops the billing import, CTI and auto-delete
// workers that the settings call for.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "manager/ManagerSettings.h"
#include "platform/DirWatcher.h"
#include "platform/Worker.h"

namespace manager {

class TForm1;

class GetDataTh {
  public:
    explicit GetDataTh(TForm1& hub);
    ~GetDataTh();
    GetDataTh(const GetDataTh&) = delete;
    GetDataTh& operator=(const GetDataTh&) = delete;

    void Start();
    // Ends the thread, then asks the workers it started to stop and waits
    // for them.
    void Stop();

    // Reads "sql server.ini" and "data" into the settings and adjusts the
    // workers. A "data" that is missing changes nothing of it; one that is
    // truncated or corrupt keeps every setting of the last good load, and
    // the reason goes to PKManager.log.
    void LoadManagerSettings();
    // True when the change is one that calls for a load ("data" complete,
    // or changes lost).
    static bool HandleSettingsChange(const platform::DirChange& change);

    // Waits until the first load has finished; false when stopped first.
    bool WaitFirstLoad(std::stop_token stop);

  private:
    void Execute(std::stop_token stop);
    void ReadSqlServerIni(ManagerSettings& settings);
    // Starts the worker of `slot` when it is wanted and does not run, or
    // asks it to stop when it runs and is not wanted (or, with `restart`,
    // when it runs with what is no longer wanted: a new one takes its place).
    // Called without TForm1::settingsLock, which a worker may take.
    void Adjust(std::unique_ptr<platform::Worker>& slot, bool wanted, const char* name, bool emptiesCallInfo,
                const std::function<platform::Worker::Body()>& makeBody, bool restart = false);

    TForm1& hub_;
    platform::Worker thread_;

    // The workers that loads started, guarded by workersLock_ (taken alone).
    std::mutex workersLock_;
    std::unique_ptr<platform::Worker> billexThread_;
    std::unique_ptr<platform::Worker> ctiThread_;
    std::unique_ptr<platform::Worker> deleteThread_;
    std::vector<std::unique_ptr<platform::Worker>> retired_;  // asked to stop, not yet joined
    AutoDeleteLimits deleteLimits_;   // those the running auto-delete worker was given
    std::int32_t reportedShare_ = -1;  // a share outside 0..100 last logged

    std::mutex firstLoadMutex_;
    std::condition_variable_any firstLoadCv_;
    bool firstLoadDone_ = false;
};

}  // namespace manager
