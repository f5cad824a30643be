#include "service/GetKSSThread.h"

#include <mutex>
#include <vector>

#include "platform/TextLog.h"
#include "service/Kss.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"

namespace service {

void GetKSSThread::RunExchange(UsbReader& reader, UnitLink& link) {
    (void)link;
    platform::Diag(reader.serial + ": the configuration exchange of KSS units is not built yet; no query sent");
}

void GetKSSThread::Execute(UsbReader& reader, std::stop_token stop) {
    using platform::UsbStatus;
    TForm1& hub = reader.hub;
    KSS unit(hub, reader.serial, &reader);
    UnitLink link;

    std::vector<std::uint8_t> buf;
    while (!stop.stop_requested()) {
        if (link.readRequest || link.writeRequest || reader.readRequest || reader.writeRequest) {
            std::lock_guard lock(hub.configExchange);
            link.readRequest = link.readRequest || reader.readRequest.exchange(false);
            link.writeRequest = link.writeRequest || reader.writeRequest.exchange(false);
            RunExchange(reader, link);
            link.readRequest = link.writeRequest = false;
        }
        const UsbStatus s = reader.Read(buf, kReadSize);
        if (s == UsbStatus::Ok) {
            // A short or empty read is no failure; only whole reads are fed.
            if (buf.size() == kReadSize) unit.ProcessFrames(buf);
            continue;
        }
        hub.clock.SleepFor(kLossPauseMs, stop);
        if (reader.handle != platform::kNoUsbHandle) reader.Usb().Close(reader.handle);
        reader.handle = platform::kNoUsbHandle;
        // What came since the last flush is written before the hand-over.
        unit.FlushAll();
        reader.DeviceLost();
        reader.WriteLog("Ошибка передачи данных.");
        if (link.transferMode == kEthernetMode) {
            std::array<std::uint8_t, 26> block{};
            std::copy(link.ip.begin(), link.ip.end(), block.begin());
            hub.WatchIpDevice(reader.serial, block);
        }
        return;
    }
    unit.FlushAll();
}

}  // namespace service
