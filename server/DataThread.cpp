#include "server/DataThread.h"

#include <algorithm>

#include "platform/Files.h"
#include "server/DeviceTexts.h"
#include "server/FolderWatch.h"
#include "server/TForm1.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace server {

namespace console = shared::console;

namespace {

bool IsRegisterFileName(const std::string& name) {
    return name == "KM" || name == "KS" || name == "KT" || name == "KVO";
}

bool IsParamsFamily(char family) {
    return family == 'V' || family == '1' || family == 'M' || family == 'S' || family == 'T';
}

// The 15 stored characters of a serial, up to a zero byte, blanks kept.
std::string StoredSerial(const shared::RegisterRecord& record) {
    std::string raw = record.Serial();
    raw = raw.substr(0, raw.find('\0'));
    return shared::Cp1251ToUtf8(raw);
}

}  // namespace

std::optional<console::DeviceStates> ReadDeviceStates(const std::string& managerFolder) {
    using shared::RegisterKind;
    console::DeviceStates states;
    bool any = false;
    for (RegisterKind kind : {RegisterKind::KS, RegisterKind::KM, RegisterKind::KT, RegisterKind::KVO}) {
        // Whole records only: a record cut short is skipped.
        const auto records = shared::RegisterFile(managerFolder, kind).ReadAll();
        if (!records) continue;  // an empty group
        auto& group = kind == RegisterKind::KS ? states.ks
                      : kind == RegisterKind::KM ? states.km
                      : kind == RegisterKind::KT ? states.kt
                                                 : states.kvo;
        for (const auto& record : *records) {
            const std::string serial = StoredSerial(record);
            if (shared::TrimCopy(serial).empty()) continue;
            console::DeviceState d;
            d.serial = serial;
            d.on = record.OnlineMark() == '+';
            if (kind != RegisterKind::KVO) d.quality = record.LinkQuality();
            if (kind == RegisterKind::KS) {
                const char mark = record.SyncMark();
                if (mark != '\0') d.syncMark = shared::Cp1251ToUtf8(std::string(1, mark));
            }
            group.push_back(std::move(d));
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return states;
}

std::optional<std::string> DeviceParamsPush(const std::string& managerFolder, const std::string& serial) {
    if (!shared::IsValidSerialText(serial) || !IsParamsFamily(serial[8])) return std::nullopt;
    const auto kind = shared::RegisterKindOfSerial(serial);
    if (!kind || shared::RegisterFile(managerFolder, *kind).Find(serial) < 0) return std::nullopt;
    console::DeviceParams p;
    switch (serial[8]) {
        case 'V':
        case '1': ReadKVOParams(managerFolder, serial, p.unit); break;
        case 'M': {
            console::KmDeviceEntry e;
            ReadKMParams(managerFolder, serial, e);
            p.unit.net = e.net;
            break;
        }
        default: ReadKSKTParams(managerFolder, serial, p.unit.net, p.e1LineLengths); break;
    }
    p.unit.deviceId = serial;
    return console::EncodeDeviceParams(p);
}

void DataThread::Start() {
    worker_.Start("DataThread", [this](std::stop_token st) { Execute(st); });
}

void DataThread::Execute(std::stop_token stop) {
    FolderWatchTiming timing;
    timing.retryMs = hub_.Settings().watchRetryMs;
    FolderWatchHandlers handlers;
    handlers.ready = &ready_;
    handlers.watched = [this](bool first) {
        if (!first) PushEverything();  // changes may have been lost
    };
    handlers.changes = [this](const std::vector<platform::DirChange>& c) { HandleDataFolderChanges(c); };
    RunFolderWatch(hub_.managerFolder, platform::kDirWritten | platform::kDirRenamedTo, timing,
                   handlers, stop);
}

void DataThread::HandleDataFolderChanges(const std::vector<platform::DirChange>& changes) {
    bool registers = false;
    std::vector<std::string> serials;
    for (const auto& c : changes) {
        if (c.kind != platform::DirChangeKind::Written && c.kind != platform::DirChangeKind::RenamedTo) continue;
        if (IsRegisterFileName(c.name))
            registers = true;
        else if (c.name.size() == shared::RegisterCommon::kSerialWidth &&
                 std::find(serials.begin(), serials.end(), c.name) == serials.end())
            serials.push_back(c.name);
    }
    if (registers)
        if (const auto states = ReadDeviceStates(hub_.managerFolder))
            hub_.PushToConsoles(console::EncodeDeviceStates(*states));
    for (const auto& serial : serials)
        if (auto push = DeviceParamsPush(hub_.managerFolder, serial)) hub_.PushToConsoles(std::move(*push));
}

void DataThread::PushEverything() {
    if (const auto states = ReadDeviceStates(hub_.managerFolder))
        hub_.PushToConsoles(console::EncodeDeviceStates(*states));
    for (const auto& entry : platform::ListFolder(hub_.managerFolder))
        if (entry.regular && entry.name.size() == shared::RegisterCommon::kSerialWidth)
            if (auto push = DeviceParamsPush(hub_.managerFolder, entry.name)) hub_.PushToConsoles(std::move(*push));
}

}  // namespace server
