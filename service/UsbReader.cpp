#include "service/UsbReader.h"

#include <chrono>
#include <cstdlib>

#include "service/GetKMThread.h"
#include "service/GetKVOThread.h"
#include "service/GetKTSThread.h"
#include "service/GetKM4Thread.h"
#include "service/GetKSSThread.h"
#include "service/GetKSThread.h"
#include "service/GetKTThread.h"
#include "service/TForm1.h"

namespace service {
namespace {

using platform::UsbStatus;
using shared::RegisterKind;

constexpr UsbFamilyInfo kFamilies[] = {
    // family        name   register           read ms  USB sizes  8N1    read  power cycle
    {UsbFamily::KVO, "KVO", RegisterKind::KVO, 3000, 0, true, 2000, false},
    {UsbFamily::KT, "KT", RegisterKind::KT, 1000, 0, true, 640, true},
    {UsbFamily::KTS, "KTS", RegisterKind::KT, 1000, 0, true, 640, false},
    {UsbFamily::KS, "KS", RegisterKind::KS, 1000, 0, true, 64, true},
    {UsbFamily::KM, "KM", RegisterKind::KM, 1000, 0, true, 1028, true},
    {UsbFamily::KSS, "KSS", RegisterKind::KS, 1000, 64000, false, 480, false},
    {UsbFamily::KM4, "KM4", RegisterKind::KM, 1000, 8192, false, 165, false},
};

// How long a lost unit gets before its port is power-cycled, and how long
// the port stays off.
constexpr std::uint32_t kLossPauseMs = 5000;
constexpr std::uint32_t kPortOffMs = 3000;
constexpr auto kUpdevWait = std::chrono::milliseconds(5000);

}  // namespace

const UsbFamilyInfo& InfoOf(UsbFamily family) { return kFamilies[static_cast<int>(family)]; }

std::optional<UsbFamily> UsbFamilyOfSerial(std::string_view serial) {
    if (serial.size() < 11) return std::nullopt;
    switch (serial[8]) {
        case 'V':
            return UsbFamily::KVO;
        case 'T':
            return serial[10] == 'S' ? UsbFamily::KTS : UsbFamily::KT;
        case 'M':
            return serial[9] == '4' ? UsbFamily::KM4 : UsbFamily::KM;
        case 'S':
            return serial[10] == 'S' ? UsbFamily::KSS : UsbFamily::KS;
        default:
            return std::nullopt;
    }
}

UsbReader::Body ReaderBodyOf(UsbFamily family) {
    switch (family) {
        case UsbFamily::KVO:
            return GetKVOThread::Execute;
        case UsbFamily::KT:
            return GetKTThread::Execute;
        case UsbFamily::KM:
            return TGetKMThread::Execute;
        case UsbFamily::KTS:
            return GetKTSThread::Execute;
        case UsbFamily::KS:
            return TGetKSThread::Execute;
        case UsbFamily::KSS:
            return GetKSSThread::Execute;
        case UsbFamily::KM4:
            return GetKM4Thread::Execute;
    }
    std::abort();  // every family has its reader above
}

UsbReader::UsbReader(TForm1& h, UsbFamily family, std::string s) : hub(h), info(InfoOf(family)), serial(std::move(s)) {}

UsbReader::~UsbReader() {
    worker_.Stop();
    if (handle != platform::kNoUsbHandle) hub.usb.Close(handle);
}

platform::UsbLibrary& UsbReader::Usb() { return hub.usb; }

void UsbReader::WriteLog(std::string_view message) { hub.WriteLog(serial, message); }

void UsbReader::Open() {
    auto& usb = hub.usb;
    const UsbStatus opened = usb.OpenBySerial(serial, handle);
    if (opened != UsbStatus::Ok) {
        WriteLog(std::string("Ошибка открытия устройства: ") + platform::UsbStatusText(opened));
        return;
    }
    if (info.usbTransferSize) usb.SetUsbParameters(handle, info.usbTransferSize, info.usbTransferSize);
    usb.SetTimeouts(handle, info.readTimeoutMs, 0);
    if (info.lineSettings) {
        usb.SetDataCharacteristics(handle, platform::kBits8, platform::kStopBits1, platform::kParityNone);
        usb.SetBaudRate(handle, kUnitBaudRate);
    }
}

void UsbReader::Start(Body body) {
    worker_.Start(std::string(info.name) + "-" + serial.substr(serial.size() > 5 ? serial.size() - 5 : 0),
                  [this, body](std::stop_token stop) {
                      body(*this, stop);
                      hub.ReaderEnded(*this);
                  });
}

platform::UsbStatus UsbReader::Read(std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    buffer.resize(size);
    std::uint32_t got = 0;
    const UsbStatus s = hub.usb.Read(handle, buffer.data(), size, got);
    buffer.resize(s == UsbStatus::Ok ? got : 0);
    return s;
}

void UsbReader::DeviceLost() { hub.DeviceLost(this, serial, info.registerKind); }

void UsbReader::CloseUnit() {
    if (handle == platform::kNoUsbHandle) return;
    if (hub.usb.Close(handle) != UsbStatus::Ok) WriteLog("Ошибка дескриптора");
    handle = platform::kNoUsbHandle;
}

void UsbReader::PowerCycleIfListed(std::stop_token stop) {
    if (zeroRead) return;
    if (!hub.clock.SleepFor(kLossPauseMs, stop)) return;
    bool listed = false;
    // Without the list's lock the unit counts as not listed.
    if (hub.mutexUpdev.try_lock_for(kUpdevWait)) {
        for (const auto& s : hub.usbSerials) listed = listed || s == serial;
        hub.mutexUpdev.unlock();
    }
    if (!listed) {
        WriteLog("Устройство отключено");
        return;
    }
    WriteLog("Попытка перезагрузить usb порт...");
    hub.SetUsbPortState(serial, false);
    // The port is enabled again even when the service is stopping.
    hub.clock.SleepFor(kPortOffMs, stop);
    hub.SetUsbPortState(serial, true);
}

void UsbReader::LoseUnit(std::stop_token stop) {
    DeviceLost();
    CloseUnit();
    if (info.powerCycleAfterLoss) PowerCycleIfListed(stop);
}

}  // namespace service
