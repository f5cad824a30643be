// PKManager: the archive manager.
#include "manager/TForm1.h"
#include "platform/ServiceHost.h"
#include "platform/TextLog.h"

int main() {
    platform::ServiceHost::BlockStopSignals();
    platform::SetDiagName("PKManager");
    manager::TForm1 hub;
    if (!hub.TakeInstanceLock()) return 1;
    return platform::ServiceHost::Run([&] { hub.FormCreate(); }, [&] { hub.Shutdown(); });
}
