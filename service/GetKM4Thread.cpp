#include "service/GetKM4Thread.h"

#include <vector>

#include "service/ConfigExchange.h"
#include "service/GetKMThread.h"
#include "service/KM4.h"
#include "service/Km4Ethernet.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"

namespace service {
namespace {

constexpr std::uint8_t kMarker[5] = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};

// Announcement packets of a unit on USB go to its handle; a failed write is
// not repeated (the next step sends the next packet).
class UsbAnnouncements : public AnnouncementOut {
  public:
    explicit UsbAnnouncements(UsbReader& reader) : reader_(reader) {}
    bool Free() override { return true; }
    void Send(std::span<const std::uint8_t> packet) override {
        std::uint32_t written = 0;
        reader_.Usb().Write(reader_.handle, packet.data(), static_cast<std::uint32_t>(packet.size()), written);
    }

  private:
    UsbReader& reader_;
};

}  // namespace

void Km4Framer::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (b == kMarker[matched_]) {
            if (++matched_ < 5) continue;
            matched_ = 0;
            if (first_)
                first_ = false;
            else if (fill_ == kBlock)
                sink_(std::span<const std::uint8_t>(block_.data(), kBlock));
            fill_ = 0;
            continue;
        }
        // A broken marker: what matched is data, and so is this byte.
        if (fill_ + static_cast<std::size_t>(matched_) <= kBlock)
            for (int m = 0; m < matched_; ++m) Put(kMarker[m]);
        matched_ = 0;
        Put(b);
    }
}

void GetKM4Thread::Execute(UsbReader& reader, std::stop_token stop) {
    TForm1& hub = reader.hub;
    KmUnitFiles io(hub, &reader, reader.serial);
    UsbAnnouncements out(reader);
    KM4 unit(reader.serial, io, hub.managerFolder, true, hub.announcementCounter, &out);
    ConfigExchange exchange(reader, Km4Family(hub.managerFolder, [&](std::string_view line) { reader.WriteLog(line); }));
    reader.requests.Offer(ConfigRequests::Kind::Read);  // the first pass reads the unit's configuration
    Km4Framer framer([&](std::span<const std::uint8_t> block) { unit.ProcessBlock(block); });

    // The unit's Ethernet object, once it has one (it stays until the
    // service ends): told at every pass whether this reader records.
    Km4EthUnit* ethernet = nullptr;
    std::vector<std::uint8_t> bytes;
    while (!stop.stop_requested()) {
        exchange.RunIfPending(stop);
        if (!ethernet) {
            std::lock_guard lock(hub.ethListMutex);
            ethernet = hub.Km4UnitOf(reader.serial);
        }
        if (ethernet) ethernet->usbRecords = exchange.transferMode != 2;
        if (reader.Read(bytes, kReadSize) != platform::UsbStatus::Ok) {
            reader.requests.Close();
            hub.clock.SleepFor(kLossPauseMs, stop);
            reader.CloseUnit();
            reader.WriteLog("Ошибка передачи данных.");
            // The open recordings are written and handed over now rather
            // than at the next start.
            unit.FinishCalls();
            reader.DeviceLost();
            if (ethernet) ethernet->usbRecords = false;
            if (exchange.transferMode == 2) hub.WatchIpDevice(reader.serial, exchange.deviceIp);
            return;
        }
        // A read of another size is dropped whole.
        if (bytes.size() != kReadSize) continue;
        framer.Feed(bytes);
        unit.PlayAnnouncements();
    }
    unit.FlushAll();
    if (ethernet) ethernet->usbRecords = false;
}

}  // namespace service
