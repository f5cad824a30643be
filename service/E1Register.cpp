#include "service/E1Register.h"

#include "platform/Files.h"
#include "shared/RegisterFile.h"

namespace service {
namespace {

using shared::KSRecord;

shared::RegisterFile KsFile(const std::string& folder) { return {folder, shared::RegisterKind::KS}; }

bool NameGiven(const std::string& field) {
    std::string_view name(field);
    name = name.substr(0, name.find('\0'));
    for (const char ch : name)
        if (static_cast<unsigned char>(ch) > ' ') return true;
    return false;
}

}  // namespace

E1Register::E1Register(std::string managerFolder, std::string serial, LogFn log)
    : managerFolder_(std::move(managerFolder)), serial_(std::move(serial)), log_(std::move(log)) {}

std::optional<E1Channels::Enables> E1Register::Read(Settings* settings) {
    using Lookup = shared::RegisterFile::UnitLookup;
    Lookup lookup = Lookup::Unreadable;
    const auto record = KsFile(managerFolder_).ReadOfUnit(serial_, shared::Retry::Once(), &lookup);
    if (!record) {
        if (lookup == Lookup::NoRecord && !noRecordSaid_) {
            log_("Устройство не найдено в файле регистрации KS: записи в файл регистрации не будет");
            noRecordSaid_ = true;
        }
        return std::nullopt;
    }
    noRecordSaid_ = false;
    E1Channels::Enables enabled{};
    for (int c = 0; c < E1Channels::kChannels; ++c)
        enabled[static_cast<std::size_t>(c)] = NameGiven(record->LineName(c));
    if (settings) {
        settings->idleFirst = record->IdlePattern1();
        settings->idleSecond = record->IdlePattern2();
        settings->measure = record->MeasureRequest() == '+';
        settings->enabled = enabled;
    }
    return enabled;
}

std::optional<E1Register::Settings> E1Register::Refresh() {
    Settings s;
    if (!Read(&s)) return std::nullopt;
    return s;
}

std::optional<E1Channels::Enables> E1Register::ReadChannelEnables() { return Read(nullptr); }

bool E1Register::WriteSignal(bool on) {
    return KsFile(managerFolder_).WriteCharOfUnit(serial_, KSRecord::kSyncMark, on ? '+' : '-',
                                                   shared::Retry::Once()) >= 0;
}

bool E1Register::WriteQuality(std::uint8_t percent) {
    return KsFile(managerFolder_).WriteByteOfUnit(serial_, KSRecord::kLinkQuality, percent,
                                                   shared::Retry::Once()) >= 0;
}

void E1Register::Apply(const Settings& s, E1Channels& channels) {
    channels.SetIdlePattern(s.idleFirst, s.idleSecond);
    if (s.measure && !channels.Measuring()) channels.StartMeasurement();
    if (!s.measure) channels.StopMeasurement();
    channels.SetChannelEnables(s.enabled);
}

std::string E1Register::PatternPath() const { return managerFolder_ + "/1" + serial_; }

void E1Register::EndMeasurement(const std::optional<PairTable::Pair>& pattern) {
    if (pattern) {
        // Written whole under a temporary name and renamed: the console server
        // never reads half an answer.
        const std::string bytes{static_cast<char>(pattern->first), static_cast<char>(pattern->second)};
        if (!platform::WriteFileAtomic(PatternPath(), bytes))
            log_("Ошибка записи файла " + PatternPath());
    }
    KsFile(managerFolder_).WriteCharOfUnit(serial_, KSRecord::kMeasureRequest, '-', shared::Retry::Once());
}

}  // namespace service
