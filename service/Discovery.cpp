// Finding the USB units, registering them and opening each with the reader
// of its family; the USB port power cycle.
#include <algorithm>
#include <chrono>

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace service {
namespace {

using shared::RegisterFile;
using shared::RegisterKind;
using shared::Retry;

constexpr auto kUpdevWait = std::chrono::milliseconds(5000);

bool Listed(const std::vector<std::string>& list, std::string_view serial) {
    return std::find(list.begin(), list.end(), serial) != list.end();
}

// What the unit's settings file says of it, nullopt when it is missing or
// too short to tell the transfer mode.
std::optional<shared::DeviceSettings> SettingsOf(const std::string& managerFolder, const std::string& serial) {
    const auto form = shared::SettingsFormOfSerial(serial);
    if (!form) return std::nullopt;
    const auto bytes = platform::ReadFile(shared::DeviceSettingsPath(managerFolder, serial));
    if (!bytes) return std::nullopt;
    return shared::ParseDeviceSettings(
        *form, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace

std::vector<std::string> TForm1::ListUsbUnits() {
    std::uint32_t count = 0;
    std::vector<platform::UsbDeviceNode> nodes;
    if (usb.CreateDeviceInfoList(count) == platform::UsbStatus::Ok && count > 0) usb.GetDeviceInfoList(nodes);
    std::vector<std::string> units;
    std::set<std::string> refused;
    for (const auto& node : nodes) {
        const std::string& text = node.serial;
        if (shared::Trim(text).size() != 15 || !text.starts_with("VARNET")) continue;
        // The serial names files and goes into recording names: only the
        // characters a serial can have are accepted (no blank around it either).
        if (!shared::IsValidSerialText(text)) {
            if (!refusedSerials_.count(text))
                WritePlainLog("Отклонено USB-устройство с недопустимым серийным номером \"" +
                              shared::PrintableText(text) + "\"");
            refused.insert(text);
            continue;
        }
        units.push_back(text);
    }
    refusedSerials_ = std::move(refused);
    return units;
}

void TForm1::ScanDevices() {
    ReapReaders();
    if (firstScan) {
        // Every registered unit is off line until it is seen again.
        RegisterFile(managerFolder, RegisterKind::KVO).MarkAll('-', Retry::Once());
        RegisterFile(managerFolder, RegisterKind::KS).MarkAll('-', Retry::Times(20), true);
        RegisterFile(managerFolder, RegisterKind::KM).MarkAll('-', Retry::Times(20));
        RegisterFile(managerFolder, RegisterKind::KT).MarkAll('-', Retry::Times(20));
    }

    const std::vector<std::string> listed = ListUsbUnits();
    if (!mutexUpdev.try_lock_for(kUpdevWait)) {
        platform::Diag("device scan skipped: the USB list is held by a reader");
        return;
    }
    usbSerials = listed;
    mutexUpdev.unlock();

    if (firstScan) RegisterStartUpEthernetUnits();

    try {
        const RegisterFile files[] = {{managerFolder, RegisterKind::KM},
                                      {managerFolder, RegisterKind::KS},
                                      {managerFolder, RegisterKind::KT},
                                      {managerFolder, RegisterKind::KVO}};
        bool readable = true;
        for (const auto& f : files) readable = readable && f.ReadAll().has_value();
        if (readable) {
            for (const auto& serial : listed) {
                if (Listed(usbSerialsPrev, serial)) continue;
                platform::TouchFile(managerFolder + "/new");
                UnwatchDevice(serial);
                const auto family = UsbFamilyOfSerial(serial);
                if (!family) {
                    platform::Diag(serial + ": no family of units has this serial; not opened");
                    continue;
                }
                const auto& info = InfoOf(*family);
                const RegisterFile file(managerFolder, info.registerKind);
                const Retry retry = info.registerKind == RegisterKind::KVO ? Retry::Once() : Retry::Times(20);
                if (file.RegisterUsbUnit(serial, retry) < 0)
                    WriteLog(serial, std::string("Нет свободной записи в файле регистрации ") +
                                         file.Layout().fileName);
                switch (*family) {
                    case UsbFamily::KVO:
                        OpenKVODevice(serial);
                        break;
                    case UsbFamily::KT:
                        OpenKTDevice(serial);
                        break;
                    case UsbFamily::KTS:
                        OpenKTSDevice(serial);
                        break;
                    case UsbFamily::KS:
                        OpenKSDevice(serial);
                        break;
                    case UsbFamily::KM:
                        OpenKMDevice(serial);
                        break;
                    case UsbFamily::KSS:
                        OpenKSSDevice(serial);
                        break;
                    case UsbFamily::KM4:
                        OpenKM4Device(serial);
                        break;
                }
            }
        }
    } catch (const std::exception& e) {
        platform::Diag(std::string("device scan: ") + e.what());
    }
    usbSerialsPrev = listed;
}

void TForm1::RegisterStartUpEthernetUnits() {
    using shared::RegisterCommon;
    if (auto kvo = RegisterFile(managerFolder, RegisterKind::KVO).ReadAll()) {
        for (const auto& record : *kvo) {
            const std::string raw = record.Serial();
            if (raw.empty() || raw[0] != 'V') continue;
            const std::string serial = record.TrimmedSerial();
            {
                std::lock_guard lock(ethListMutex);
                kvomUnits.push_back({serial});
            }
            if (!shared::IsValidSerialText(serial)) continue;  // no file name can be made of it
            auto registerMac = [&] {
                RegisterMacDevice(serial);
                WatchMacDevice(serial);
                StartSniffer();
                StartStopKVOThread();
            };
            if (serial[8] == '1') registerMac();
            if (Listed(usbSerials, serial)) continue;
            const auto settings = SettingsOf(managerFolder, serial);
            if (settings && settings->Ethernet()) registerMac();
        }
    }
    // KM4, KSS and KTS units whose settings say Ethernet are recorded from
    // their frames from the start.
    for (auto kind : {RegisterKind::KM, RegisterKind::KS, RegisterKind::KT}) {
        auto records = RegisterFile(managerFolder, kind).ReadAll();
        if (!records) continue;
        for (const auto& record : *records) {
            const std::string serial = record.TrimmedSerial();
            if (serial.size() < 11 || serial[10] != 'S' || Listed(usbSerials, serial)) continue;
            if (!shared::IsValidSerialText(serial)) continue;
            const auto settings = SettingsOf(managerFolder, serial);
            if (!settings || !settings->Ethernet()) continue;
            RegisterIpDevice(serial, settings->deviceIp);
            WatchIpDevice(serial, settings->deviceIp);
            StartSniffer();
        }
    }
}

void TForm1::OpenUsbUnit(UsbFamily family, const std::string& serial) {
    auto reader = std::make_unique<UsbReader>(*this, family, serial);
    UsbReader* r = reader.get();
    {
        std::lock_guard lock(readerListMutex);
        readers_.push_back(std::move(reader));
        if (auto* list = ListOf(family)) list->push_back(r);
    }
    r->Open();
    WriteLog(serial, std::string("Устройство ") + r->info.name + " открыто");
    platform::Diag(serial + ": opened as a " + r->info.name + " unit");
    r->Start(ReaderBodyOf(family));
}

void TForm1::OpenKVODevice(const std::string& serial) {
    StartStopKVOThread();
    OpenUsbUnit(UsbFamily::KVO, serial);
}
void TForm1::OpenKTDevice(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KT, serial);
}
void TForm1::OpenKTSDevice(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KTS, serial);
}
void TForm1::OpenKSDevice(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KS, serial);
}
void TForm1::OpenKMDevice(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KM, serial);
}
void TForm1::OpenKSSDevice(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KSS, serial);
}
void TForm1::OpenKM4Device(const std::string& serial) {
    OpenUsbUnit(UsbFamily::KM4, serial);
}

std::vector<UsbReader*>* TForm1::ListOf(UsbFamily family) {
    switch (family) {
        case UsbFamily::KVO:
            return &kvoThreads;
        case UsbFamily::KTS:
            return &ktsThreads;
        case UsbFamily::KSS:
            return &kssThreads;
        case UsbFamily::KM4:
            return &km4Threads;
        default:
            return nullptr;
    }
}

void TForm1::ReaderEnded(UsbReader& reader) {
    std::lock_guard lock(readerListMutex);
    reader.requests.Close();
    if (auto* list = ListOf(reader.info.family)) std::erase(*list, &reader);
}

std::size_t TForm1::ReapReaders() {
    std::lock_guard lock(readerListMutex);
    // A finished reader has left the lists already, so joining it here does
    // not wait.
    readers_.remove_if([](const std::unique_ptr<UsbReader>& r) { return r->Finished(); });
    return readers_.size();
}

void TForm1::SetUsbPortState(std::string_view serial, bool enable) {
    std::string error;
    const bool done = ports.SetEnabled(serial, enable, &error);
    // The line tells what really happened to the port.
    const char* text =
        enable ? (done ? "Попытка подключить usb порт...Успешно." : "Попытка подключить usb порт...Ошибка.")
               : (done ? "Попытка отключить usb порт...Успешно." : "Попытка отключить usb порт...Ошибка.");
    const char* marker = enable ? (done ? "noer2" : "er2") : (done ? "noer1" : "er1");
    platform::TouchFile(managerFolder + "/" + marker);
    WritePlainLog(text, 20);
    platform::Diag("USB\\VID_0403&PID_6001\\" + std::string(serial) + (enable ? " enable: " : " disable: ") +
                   (done ? "done" : "failed: " + error));
}

}  // namespace service
