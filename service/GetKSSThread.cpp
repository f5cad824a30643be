#include "service/GetKSSThread.h"

#include <vector>

#include "service/ConfigExchange.h"
#include "service/Kss.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"

namespace service {

void GetKSSThread::Execute(UsbReader& reader, std::stop_token stop) {
    using platform::UsbStatus;
    TForm1& hub = reader.hub;
    KSS unit(hub, reader.serial, &reader);
    ConfigExchange exchange(reader, DeviceBlockFamily(kAnswerReadSize));
    // The first pass asks the unit for its configuration.
    reader.requests.Offer(ConfigRequests::Kind::Read);

    std::vector<std::uint8_t> buf;
    while (!stop.stop_requested()) {
        exchange.RunIfPending(stop);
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
        // A unit set to Ethernet goes on being watched there.
        if (exchange.transferMode == kEthernetMode) hub.WatchIpDevice(reader.serial, exchange.deviceIp);
        return;
    }
    unit.FlushAll();
}

}  // namespace service
