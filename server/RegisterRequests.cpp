// 'c', 'k', 'p', 'o', 'q': edits of the register files. Each write finds the
// unit's record by its serial in the same open of the file as the write, so
// a record that PKService has just freed and given to another unit is never
// written as this unit's. Every field of a request is read before anything
// is written; counts from the wire are bounded by the records of their file.
#include <algorithm>

#include "platform/Files.h"
#include "platform/SqlServerLink.h"
#include "platform/TextLog.h"
#include "server/DeviceRequests.h"
#include "server/Requests.h"
#include "server/TForm1.h"
#include "shared/IdlePatternFile.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace server {

namespace {

using shared::FieldWrite;
using shared::RegisterFile;
using shared::RegisterKind;

// PKService writes the same files: a field write is retried as its own are.
const shared::Retry kRegisterRetry = shared::Retry::Times(20, 10);

RegisterFile Register(const TForm1& hub, RegisterKind kind) { return RegisterFile(hub.managerFolder, kind); }

std::optional<long long> ReadNumber(RequestContext& c, std::size_t width) {
    const auto text = c.stream.ReadField(width);
    long long value = 0;
    if (!text || !shared::ParseInt(*text, value)) return std::nullopt;
    return value;
}

std::vector<std::uint8_t> Blanks(std::size_t n) { return std::vector<std::uint8_t>(n, ' '); }

// A line name as the register keeps it: 16 cp1251 bytes, cut or padded
// with blanks.
std::string NameSlot(const std::string& utf8) {
    std::string s = shared::Utf8ToCp1251(utf8);
    s.resize(shared::RegisterCommon::kLineNameWidth, ' ');
    return s;
}

struct NameGroup {
    RegisterKind kind;
    int names;  // per device
};
constexpr NameGroup kNameGroups[] = {
    {RegisterKind::KVO, 40}, {RegisterKind::KT, 8}, {RegisterKind::KS, 30}, {RegisterKind::KM, 4}};

}  // namespace

void SetLineFlag(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    const auto line = ReadNumber(c, 2);
    if (!line) return;
    const auto flag = c.stream.ReadField(1);
    if (!flag || *line < 1 || *line > 4) return;
    const char mark = *flag == "T" ? '-' : '+';
    Register(c.hub, RegisterKind::KM)
        .WriteCharOfUnit(*device, shared::KMRecord::LineFlag(static_cast<int>(*line - 1)), mark, kRegisterRetry);
}

void SaveIdlePattern(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    const auto pattern = c.stream.ReadField(10);
    if (!pattern) return;
    const auto blank = pattern->find(' ');
    if (blank == std::string::npos) return;
    long long first = 0, second = 0;
    if (!shared::ParseInt(pattern->substr(0, blank), first) || !shared::ParseInt(pattern->substr(blank + 1), second))
        return;
    auto byte = [](long long v) { return static_cast<std::uint8_t>(static_cast<unsigned long long>(v) & 0xFF); };
    const FieldWrite fields[] = {FieldWrite::Byte(shared::KSRecord::kIdlePattern1, byte(first)),
                                 FieldWrite::Byte(shared::KSRecord::kIdlePattern2, byte(second))};
    Register(c.hub, RegisterKind::KS).WriteOfEveryUnitRecord(*device, fields, kRegisterRetry);
}

void DetectIdlePattern(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    shared::IdlePatternValues values;
    auto reply = [&] {
        c.stream.WriteField(std::to_string(values.first), 3);
        c.stream.WriteField(std::to_string(values.second), 3);
    };
    if (!shared::IsValidSerialText(*device)) return reply();
    const std::string answer = shared::IdlePatternPath(c.hub.managerFolder, *device);
    platform::RemoveFile(answer);  // an earlier measurement never answers this one
    const FieldWrite ask = FieldWrite::Char(shared::KSRecord::kMeasureRequest, '+');
    Register(c.hub, RegisterKind::KS).WriteOfEveryUnitRecord(*device, std::span(&ask, 1), kRegisterRetry);
    for (int attempt = 0; attempt < DeviceWaits::kPatternTries; ++attempt) {
        if (const auto bytes = platform::ReadFile(answer)) {
            values = shared::DecodeIdlePattern(*bytes);
            break;
        }
        if (attempt + 1 < DeviceWaits::kPatternTries && !c.hub.clock.SleepFor(DeviceWaits::kPatternTry, c.stop))
            return;
    }
    reply();
}

void SaveLineNames(RequestContext& c) {
    struct Device {
        std::string id;
        std::vector<std::string> slots;  // cp1251, 16 bytes each
    };
    std::array<std::vector<Device>, 4> groups;
    std::vector<std::string> sqlNames;  // UTF-8, trimmed, in the order received
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto count = ReadNumber(c, 10);
        if (!count || *count < 0 || *count > shared::LayoutOf(kNameGroups[g].kind).records) return;
        auto& devices = groups[g];
        devices.resize(static_cast<std::size_t>(*count));
        for (auto& d : devices) {
            const auto id = c.stream.ReadField(30);
            if (!id) return;
            d.id = *id;
        }
        for (auto& d : devices)
            for (int k = 0; k < kNameGroups[g].names; ++k) {
                const auto name = c.stream.ReadField(30);
                if (!name) return;
                d.slots.push_back(NameSlot(*name));
                const std::string trimmed = shared::TrimCopy(shared::Cp1251ToUtf8(d.slots.back()));
                if (!trimmed.empty()) sqlNames.push_back(trimmed);
            }
    }

    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto file = Register(c.hub, kNameGroups[g].kind);
        const auto& layout = file.Layout();
        for (const auto& d : groups[g]) {
            std::vector<FieldWrite> fields;
            for (int k = 0; k < kNameGroups[g].names; ++k)
                fields.push_back({layout.LineName(k), std::vector<std::uint8_t>(d.slots[k].begin(), d.slots[k].end())});
            file.WriteOfUnit(d.id, fields, kRegisterRetry);  // a device without a record is skipped
        }
    }

    const auto state = c.hub.State();
    if (state->sql.server.empty() || sqlNames.empty()) return;
    auto settings = platform::SqlServerLinkSettings::FromIni(state->sql, c.hub.Settings().sqlDriver);
    std::string error;
    const auto link = platform::SqlServerLink::Connect(settings, &error);
    if (!link) {
        platform::Diag("line names not recorded in SQL Server: " + error);
        return;
    }
    for (const auto& name : sqlNames)
        if (!link->EnsureChannel(name, &error)) {
            platform::Diag("line name not recorded in SQL Server: " + error);
            return;
        }
}

void DeleteDevice(RequestContext& c) {
    const auto device = c.stream.ReadField(30);
    if (!device) return;
    const auto kind = shared::RegisterKindOfSerial(*device);
    if (!kind) return;
    const auto file = Register(c.hub, *kind);
    const auto& layout = file.Layout();
    std::vector<FieldWrite> fields{{shared::RegisterCommon::kSerial, Blanks(shared::RegisterCommon::kSerialWidth)}};
    // A VoIP unit's record keeps its 40 names; every other family's names go.
    if (*kind != RegisterKind::KVO)
        for (int k = 0; k < layout.lines; ++k)
            fields.push_back({layout.LineName(k), Blanks(shared::RegisterCommon::kLineNameWidth)});
    file.WriteOfUnit(*device, fields, kRegisterRetry);
}

void RegisterDeviceRequestHandlers(TForm1& hub) {
    hub.RegisterHandler('y', WriteDeviceParams);
    hub.RegisterHandler('x', ReadDeviceParams);
    hub.RegisterHandler('3', SearchDevices);
    hub.RegisterHandler('c', SetLineFlag);
    hub.RegisterHandler('k', SaveIdlePattern);
    hub.RegisterHandler('p', DetectIdlePattern);
    hub.RegisterHandler('o', SaveLineNames);
    hub.RegisterHandler('q', DeleteDevice);
}

}  // namespace server
