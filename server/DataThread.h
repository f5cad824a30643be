// DataThread: the watcher of the manager folder. A write of a register file
// (KS, KM, KT, KVO) pushes the device list with each device's on-line mark
// and link quality (DeviceStates, 'h'); a write of a unit's settings file
// (named by its serial) pushes the unit's parameters (DeviceParams, 'z').
// Files are taken when their writer has closed them or renamed them into
// place; a burst of writes gives one DeviceStates and one DeviceParams per
// unit. When the kernel lost changes, both are pushed once for everything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/DirWatcher.h"
#include "platform/Worker.h"
#include "shared/ConsoleProtocol.h"

namespace server {

class TForm1;

// The device list of the four register files; nullopt when no file holds a
// device (then nothing is pushed).
std::optional<shared::console::DeviceStates> ReadDeviceStates(const std::string& managerFolder);
// The DeviceParams push of a unit whose settings file is `serial`: nullopt
// unless the name is a serial of a family the push knows (V, 1, M, S, T)
// that its register file holds.
std::optional<std::string> DeviceParamsPush(const std::string& managerFolder, const std::string& serial);

class DataThread {
  public:
    explicit DataThread(TForm1& hub) : hub_(hub) {}
    ~DataThread() { Stop(); }
    DataThread(const DataThread&) = delete;
    DataThread& operator=(const DataThread&) = delete;

    void Start();
    void Stop() { worker_.Stop(); }

    // One burst of changes of the manager folder.
    void HandleDataFolderChanges(const std::vector<platform::DirChange>& changes);
    // Everything once: the device list and every unit's parameters.
    void PushEverything();

  private:
    void Execute(std::stop_token stop);
    TForm1& hub_;
    platform::Worker worker_;
};

}  // namespace server
