#include "service/GetKSThread.h"

#include <vector>

#include "service/E1Register.h"
#include "service/KsUnit.h"
#include "service/KtFiles.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"

namespace service {

void TGetKSThread::Execute(UsbReader& reader, std::stop_token stop) {
    using platform::UsbStatus;
    TForm1& hub = reader.hub;
    auto log = [&reader](std::string_view line) { reader.WriteLog(line); };
    KtFiles files(hub, &reader, reader.serial, KtFiles::NumberedChannels(E1Channels::kChannels));
    E1Register reg(hub.managerFolder, reader.serial, log);
    KsUnit unit(reg, files, log);
    if (!hub.clock.SleepFor(kStartPauseMs, stop)) return;

    std::vector<std::uint8_t> block;
    while (!stop.stop_requested()) {
        const UsbStatus s = reader.Read(block, kBlockSize);
        if (s == UsbStatus::Ok && block.size() == kBlockSize) {
            unit.HandleBlock(std::span<const std::uint8_t, kBlockSize>(block.data(), kBlockSize));
        } else if (s == UsbStatus::Ok && block.empty()) {
            unit.ZeroRead();
            reader.WriteLog("Ошибка.0 байт получено.Перезапуск usb...");
            reader.Usb().ResetDevice(reader.handle);
            hub.clock.SleepFor(kZeroReadPauseMs, stop);
        } else if (s == UsbStatus::IoError || s == UsbStatus::InvalidHandle) {
            // A unit that failed, or was never opened, is lost.
            unit.NoSignal();
            reader.WriteLog("Ошибка передачи данных.");
            // What came since the last flush is written before the files
            // are handed over.
            unit.FlushAll();
            reader.CloseUnit();
            reader.DeviceLost();
            reader.PowerCycleIfListed(stop);
            return;
        } else if (s != UsbStatus::Ok) {
            hub.clock.SleepFor(kOddStatusPauseMs, stop);
        }
        // A read of another size is dropped.
        unit.PassEnded();
    }
    // Stopping: the recordings stay open files, written up to now; the
    // service's stop hands them over.
    unit.FlushAll();
}

}  // namespace service
