// The start type of a system service (started at boot, or only on demand).
// Two backends: systemd (systemctl is-enabled / enable / disable
// <name>.service) where systemd runs the machine, and a plain file of lines
// "<name>=automatic|demand" for machines without it and for tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Registry;

enum class StartType { Automatic, OnDemand };

class ServiceControl {
  public:
    virtual ~ServiceControl() = default;
    // nullopt when the start type cannot be read.
    virtual std::optional<StartType> Query(const std::string& service) = 0;
    // False when it could not be changed (`error` says why); then the start
    // type is as it was.
    virtual bool SetStartType(const std::string& service, StartType type, std::string* error = nullptr) = 0;
};

// systemctl, found as /usr/bin/systemctl or /bin/systemctl. Each call waits
// at most 15 s for systemctl to end.
std::unique_ptr<ServiceControl> SystemdServiceControl();
// The file `path` (written whole, temporary name, renamed); a service that
// has no line in it is on demand.
std::unique_ptr<ServiceControl> FileServiceControl(std::string path);

// The registry value `kServiceControlFileValue` of key `key` names the file
// backend's file; without it systemd when it runs the machine
// (/run/systemd/system exists); otherwise nullptr.
inline constexpr const char* kServiceControlFileValue = "servicecontrolfile";
std::unique_ptr<ServiceControl> OpenServiceControl(const Registry& registry, const char* key);

}  // namespace platform
