// The Ethernet units the hub knows (the capture's table and the presence
// watch list), the presence thread EnabledKVO and the threads started once.
#include <algorithm>

#include "platform/TextLog.h"
#include "service/KTS.h"
#include "service/Km4Ethernet.h"
#include "service/Kss.h"
#include "service/Sniffer.h"
#include "service/TForm1.h"

namespace service {
namespace {

constexpr std::uint32_t kPresencePeriodMs = 5000;
constexpr std::size_t kKtsEthernetBlock = 640;
constexpr std::size_t kKm4EthernetBlock = 160;

bool Has(const std::vector<shared::ipen>& list, std::string_view serial) {
    return std::any_of(list.begin(), list.end(), [&](const shared::ipen& e) { return e.serial == serial; });
}

}  // namespace

bool TForm1::RegisterIpDevice(std::string_view serial, std::span<const std::uint8_t> block) {
    auto entry = shared::IpUnitEntry(serial, block);
    if (!entry) return false;
    std::lock_guard lock(ethListMutex);
    // A unit whose address was changed is matched at its new address, in
    // the capture's table and in the presence watch.
    bool known = false, moved = false;
    for (auto& e : ethTable)
        if (e.serial == serial) {
            moved = moved || e.ipv4 != entry->ipv4;
            e.ipv4 = entry->ipv4;
            known = true;
        }
    if (!known) ethTable.push_back(*entry);
    if (!known || moved) WriteLog(serial, "Устройство работает через Ethernet, адрес " + shared::DottedQuad(entry->ipv4));
    for (auto& e : watchList)
        if (e.serial == serial) e.ipv4 = entry->ipv4;
    // The family objects that record the unit's frames (KTS, KSS; KM4 to
    // come) are added here.
    if (serial.size() > 8 && serial[8] == 'T') {
        const bool has = std::any_of(ktsUnits.begin(), ktsUnits.end(),
                                     [&](const std::unique_ptr<KTS>& k) { return k->serial == serial; });
        if (!has) ktsUnits.push_back(std::make_unique<KTS>(*this, nullptr, std::string(serial)));
    }
    if (serial.size() > 8 && serial[8] == 'S' && !KssUnitOf(serial))
        kssUnits.push_back(std::make_unique<KSS>(*this, std::string(serial)));
    if (serial.size() > 8 && serial[8] == 'M') {
        const std::string address = shared::DottedQuad(entry->ipv4);
        std::lock_guard senders(senderListMutex);
        if (Km4EthUnit* unit = Km4UnitOf(serial)) {
            unit->Sender().SetAddress(address);
        } else {
            auto& sender = km4Senders.emplace_back(
                std::make_unique<SendWavToKM4>(senderListMutex, address, km4LocalPort, km4UnitPort));
            km4Units.push_back(std::make_unique<Km4EthUnit>(*this, std::string(serial), *sender));
            if (!shutDown_) sender->Start();
        }
    }
    return true;
}

Km4EthUnit* TForm1::Km4UnitOf(std::string_view serial) {
    for (auto& u : km4Units)
        if (u->serial == serial) return u.get();
    return nullptr;
}

bool TForm1::FeedKm4Unit(std::string_view serial, std::span<const std::uint8_t> block) {
    Km4EthUnit* unit = nullptr;
    {
        std::lock_guard lock(ethListMutex);
        unit = Km4UnitOf(serial);
    }
    if (!unit) return false;
    unit->Feed(block);
    return true;
}

void TForm1::AcknowledgeKm4Senders(const shared::Ipv4Address& destination) {
    const std::string address = shared::DottedQuad(destination);
    std::lock_guard lock(senderListMutex);
    for (auto& s : km4Senders)
        if (s->UnitAddress() == address) s->Acknowledge();
}

KSS* TForm1::KssUnitOf(std::string_view serial) {
    for (auto& u : kssUnits)
        if (u->Serial() == serial) return u.get();
    return nullptr;
}

bool TForm1::RegisterMacDevice(std::string_view serial) {
    auto entry = shared::MacUnitEntry(serial);
    if (!entry) {
        WriteLog(serial, "Серийный номер не даёт MAC-адреса, устройство не зарегистрировано");
        return false;
    }
    std::lock_guard lock(ethListMutex);
    if (!Has(ethTable, serial)) ethTable.push_back(*entry);
    return true;
}

bool TForm1::AddWatch(shared::ipen entry) {
    {
        std::lock_guard lock(ethListMutex);
        if (!Has(watchList, entry.serial)) watchList.push_back(std::move(entry));
    }
    StartOnce(enabledKvoStarted, enabledKvo_, "EnabledKVO", [this](std::stop_token stop) {
        if (!clock.SleepFor(kPresencePeriodMs, stop)) return;
        do PresencePass();
        while (clock.SleepFor(kPresencePeriodMs, stop));
    });
    return true;
}

bool TForm1::WatchIpDevice(std::string_view serial, std::span<const std::uint8_t> block) {
    auto entry = shared::IpUnitEntry(serial, block);
    return entry && AddWatch(std::move(*entry));
}

bool TForm1::WatchMacDevice(std::string_view serial) {
    auto entry = shared::MacUnitEntry(serial);
    return entry && AddWatch(std::move(*entry));
}

void TForm1::UnwatchDevice(std::string_view serial) {
    std::lock_guard lock(ethListMutex);
    auto it = std::find_if(watchList.begin(), watchList.end(),
                           [&](const shared::ipen& e) { return e.serial == serial; });
    if (it != watchList.end()) watchList.erase(it);
}

void TForm1::PresencePass() {
    std::vector<KTS*> silent;
    std::vector<Km4EthUnit*> silentKm4;
    {
        std::lock_guard lock(ethListMutex);
        const std::uint32_t now = clock.TickMs();
        for (auto& entry : watchList) {
            const auto mark = shared::PresenceStep(entry, now);
            if (!mark) continue;
            MarkDevice(entry.serial, *mark == '-');
            if (*mark != '-') continue;
            for (auto& k : ktsUnits)
                if (k->serial == entry.serial) silent.push_back(k.get());
            if (Km4EthUnit* u = Km4UnitOf(entry.serial)) silentKm4.push_back(u);
        }
    }
    // The calls of an Ethernet unit that went silent are finished; its
    // object outlives the pass (objects stay until the service ends).
    for (KTS* k : silent) k->FinishCalls();
    for (Km4EthUnit* u : silentKm4) u->FinishCalls();
}

KTS* TForm1::KtsUnitOf(std::string_view serial) {
    std::lock_guard lock(ethListMutex);
    for (auto& k : ktsUnits)
        if (k->serial == serial) return k.get();
    return nullptr;
}

bool TForm1::FeedKtsUnit(std::string_view serial, std::span<const std::uint8_t> block) {
    KTS* unit = KtsUnitOf(serial);
    if (!unit) return false;
    // One recorder per unit: a USB reader that records the unit's own
    // stream has it.
    if (!unit->usbRecords) unit->HandleBlock(block);
    return true;
}

void TForm1::MarkDevice(std::string_view serial, bool off) {
    // KTS units watched over Ethernet are marked in the KT file too, so their
    // state reaches the consoles.
    const auto kind = shared::RegisterKindOfSerial(serial);
    if (!kind) return;
    shared::RegisterFile(managerFolder, *kind)
        .WriteCharOfUnit(serial, shared::RegisterCommon::kOnlineMark, off ? '-' : '+', shared::Retry::Once());
}

void TForm1::StartOnce(std::atomic<bool>& flag, platform::Worker& worker, const char* name,
                       platform::Worker::Body body) {
    std::lock_guard lock(startOnceMutex_);
    if (flag || shutDown_) return;
    worker.Start(name, std::move(body));
    flag = true;
}

void TForm1::StartSniffer() {
    StartOnce(snifferStarted, sniffer_, "Sniffer", [this](std::stop_token stop) {
        Sniffer sniffer(*this);
        sniffer.Execute(stop);
    });
}

void TForm1::RegisterEthernetFamilies() {
    frameHooks.SetUnitFamily('T', kKtsEthernetBlock, [this](const std::string& serial, std::span<const std::uint8_t> block) {
        FeedKtsUnit(serial, block);
    });
    frameHooks.SetUnitFamily('S', 0, [this](const std::string& serial, std::span<const std::uint8_t> bytes) {
        KSS* unit = nullptr;
        {
            std::lock_guard lock(ethListMutex);
            unit = KssUnitOf(serial);
        }
        // Objects stay until the service ends; only this thread feeds them.
        if (unit) unit->ProcessFrames(bytes);
    });
    frameHooks.SetUnitFamily('M', kKm4EthernetBlock, [this](const std::string& serial, std::span<const std::uint8_t> block) {
        FeedKm4Unit(serial, block);
    });
    // Traffic towards a KM4 unit acknowledges its sender's packet.
    frameHooks.AddDestinationWatcher([this](const shared::Ipv4Address& destination) { AcknowledgeKm4Senders(destination); });
}

void TForm1::StartStopKVOThread() {
    StartOnce(stopKvoStarted, stopKvoThread_, "StopKVOThread", [this](std::stop_token stop) {
        do StopKvoPass();
        while (clock.SleepFor(kStopKvoPeriodMs, stop));
    });
}

}  // namespace service
