// What PKHttp keeps of the machine beside the users and settings: the start
// type of PKService and the launcher's log-on entry, and the CTI module
// (the PKCti process in PKHttp's folder) that runs while the number source
// is CTI. SaveSettings changes them; Login reads the start type.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ServiceControl.h"

namespace server {

// The number source that runs the CTI module.
inline constexpr int kCtiNumberSource = 3;
// The launcher's XDG autostart entry, in the folder of the registry value
// kAutostartFolderValue (default kDefaultAutostartFolder).
inline constexpr const char* kAutostartEntryName = "phonarklauncher.desktop";
inline constexpr const char* kAutostartFolderValue = "autostartfolder";
inline constexpr const char* kDefaultAutostartFolder = "/etc/xdg/autostart";
inline constexpr const char* kServiceName = "PKService";

class SystemSettings {
  public:
    // `installRoot` ends with "/"; the settings are read from its registry.ini.
    explicit SystemSettings(std::string installRoot);
    ~SystemSettings();
    SystemSettings(const SystemSettings&) = delete;
    SystemSettings& operator=(const SystemSettings&) = delete;

    // Serialises whole SaveSettings commands (their files and register writes).
    std::mutex saveLock;

    // The program's memory of the start type; Refresh reads the real one
    // (unchanged when it cannot be read).
    bool ServiceAutostart() const { return serviceAutostart_.load(); }
    bool RefreshServiceAutostart();
    // Sets the start type and writes or deletes the launcher entry; the
    // memory takes the new value even when the service cannot be changed.
    void SetServiceAutostart(bool automatic);
    std::string AutostartEntryPath() const;

    // The number source changed from `before` to `after`: starts the CTI
    // module on a change to CTI, ends it on a change away.
    void NumberSourceChanged(long long before, long long after);
    void StartCti();
    void StopCti();
    // The running PKCti, or -1.
    pid_t CtiProcess() const;
    std::string CtiExecutable() const { return installRoot_ + "PKHttpServer/PKCti"; }
    // Told when the CTI module starts (true) and ends (false); set before use.
    std::function<void(bool run)> ctiWatch;

  private:
    std::string installRoot_;
    std::unique_ptr<platform::ServiceControl> service_;
    std::string autostartFolder_;
    std::atomic<bool> serviceAutostart_{false};
    mutable std::mutex ctiLock_;
    pid_t ctiProcess_ = -1;  // guarded by ctiLock_
};

// The autostart entry that starts the launcher at log-on with "/avto".
std::string AutostartEntryText(const std::string& launcher);

}  // namespace server
