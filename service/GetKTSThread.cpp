#include "service/GetKTSThread.h"

#include <vector>

#include "service/ConfigExchange.h"
#include "service/KTS.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"

namespace service {

void GetKTSThread::Execute(UsbReader& reader, std::stop_token stop) {
    TForm1& hub = reader.hub;
    KTS kts(hub, &reader, reader.serial);
    ConfigExchange exchange(reader, DeviceBlockFamily(kExchangeReadSize));
    reader.requests.Offer(ConfigRequests::Kind::Read);  // every reader begins with a read-back

    auto recordsOverUsb = [&] { return exchange.transferMode != 2; };
    // The unit's Ethernet object, once it has one (it stays until the
    // service ends): told at every pass whether this reader records.
    KTS* ethernet = nullptr;
    std::vector<std::uint8_t> block;
    while (!stop.stop_requested()) {
        exchange.RunIfPending(stop);
        if (!ethernet) ethernet = hub.KtsUnitOf(reader.serial);
        if (ethernet) ethernet->usbRecords = recordsOverUsb();
        const auto status = reader.Read(block, kBlockSize);
        if (status != platform::UsbStatus::Ok) {
            // The loss path: no request is taken any more, what came since
            // the last flush is written, the recordings are handed over.
            reader.requests.Close();
            kts.FlushAll();
            reader.DeviceLost();
            reader.CloseUnit();
            if (ethernet) ethernet->usbRecords = false;
            if (exchange.transferMode == 2) hub.WatchIpDevice(reader.serial, exchange.deviceIp);
            return;
        }
        if (block.size() == kBlockSize) {
            if (recordsOverUsb()) kts.HandleBlock(block);
        } else if (block.empty()) {
            reader.WriteLog("Ошибка.0 байт получено.Перезапуск usb...");
            reader.Usb().ResetDevice(reader.handle);
            hub.clock.SleepFor(kZeroReadPauseMs, stop, reader.requests.Wake());
        }
        // A short block is dropped: it would break the stream's groups.
    }
    kts.FlushAll();
    if (ethernet) ethernet->usbRecords = false;
}

}  // namespace service
