#include "server/SystemSettings.h"

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "server/ServerSettings.h"

namespace server {

namespace {
constexpr int kCtiEndGraceMs = 3000;

// A desktop-entry argument in double quotes ("\"", "`", "$" and "\" escaped).
std::string QuotedArgument(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}
}  // namespace

std::string AutostartEntryText(const std::string& launcher) {
    return "[Desktop Entry]\nType=Application\nName=Phonark launcher\nExec=" + QuotedArgument(launcher) +
           " /avto\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

SystemSettings::SystemSettings(std::string installRoot) : installRoot_(std::move(installRoot)) {
    const platform::Registry registry(installRoot_ + "registry.ini");
    service_ = platform::OpenServiceControl(registry, kServerKey);
    autostartFolder_ = registry.ReadText(kServerKey, kAutostartFolderValue).value_or(kDefaultAutostartFolder);
    if (autostartFolder_.empty()) autostartFolder_ = kDefaultAutostartFolder;
}

SystemSettings::~SystemSettings() {
    ctiWatch = nullptr;  // its owner may be gone already
    StopCti();
}

bool SystemSettings::RefreshServiceAutostart() {
    if (service_)
        if (const auto type = service_->Query(kServiceName))
            serviceAutostart_.store(*type == platform::StartType::Automatic);
    return serviceAutostart_.load();
}

std::string SystemSettings::AutostartEntryPath() const { return autostartFolder_ + "/" + kAutostartEntryName; }

void SystemSettings::SetServiceAutostart(bool automatic) {
    serviceAutostart_.store(automatic);
    std::string why;
    if (!service_)
        platform::Diag("no service manager: the start type of PKService is left as it is");
    else if (!service_->SetStartType(kServiceName,
                                     automatic ? platform::StartType::Automatic : platform::StartType::OnDemand, &why))
        platform::Diag("cannot change the start type of PKService: " + why);
    // The folder is not created: a machine without it has no log-on start.
    const std::string entry = AutostartEntryPath();
    if (automatic) {
        if (!platform::WriteFileAtomic(entry, AutostartEntryText(installRoot_ + "PKService/PKLauncher")))
            platform::Diag("cannot write the launcher's log-on entry " + entry);
    } else {
        platform::RemoveFile(entry);
    }
}

void SystemSettings::NumberSourceChanged(long long before, long long after) {
    if (before != kCtiNumberSource && after == kCtiNumberSource) StartCti();
    if (before == kCtiNumberSource && after != kCtiNumberSource) StopCti();
}

void SystemSettings::StartCti() {
    if (ctiWatch) ctiWatch(true);
    std::lock_guard lock(ctiLock_);
    if (ctiProcess_ > 0 && platform::IsRunning(ctiProcess_)) return;
    std::string why;
    ctiProcess_ = platform::Spawn(CtiExecutable(), {}, &why);
    if (ctiProcess_ < 0) platform::Diag("cannot start PKCti: " + why);
}

void SystemSettings::StopCti() {
    pid_t pid = -1;
    {
        std::lock_guard lock(ctiLock_);
        pid = ctiProcess_;
        ctiProcess_ = -1;
    }
    if (pid > 0) platform::EndProcess(pid, kCtiEndGraceMs);
    if (ctiWatch) ctiWatch(false);
}

pid_t SystemSettings::CtiProcess() const {
    std::lock_guard lock(ctiLock_);
    return ctiProcess_;
}

}  // namespace server
