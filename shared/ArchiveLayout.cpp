#include "shared/ArchiveLayout.h"

#include <cstdio>
#include <vector>

#include "shared/Text.h"

namespace shared {
namespace {

// Characters 13 to 20 of a recording name, trimmed.
std::string_view TimePart(std::string_view name) {
    if (name.size() <= 12) return {};
    return Trim(name.substr(12, 8));
}

std::string Join(std::string_view root, std::string_view child) {
    std::string out(root);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (!out.empty() && out.back() != '/') out += '/';
    out += child;
    return out;
}

std::string Two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

std::string ArchiveLineName(std::string_view lineName) {
    constexpr std::string_view kReplaced = "\\/|:*?\"><";
    std::string out(lineName);
    for (char& c : out)
        if (kReplaced.find(c) != std::string_view::npos) c = '0';
    return out;
}

std::optional<std::string> ArchiveDayOfRecording(std::string_view name) {
    if (name.size() < 11) return std::nullopt;
    const std::string_view d = name.substr(1, 10);  // dd.mm.yyyy
    if (!AllDigits(d.substr(0, 2)) || d[2] != '.' || !AllDigits(d.substr(3, 2)) || d[5] != '.' ||
        !AllDigits(d.substr(6, 4)))
        return std::nullopt;
    return std::string(d.substr(6, 4)) + std::string(d.substr(3, 2)) + std::string(d.substr(0, 2));
}

std::string ArchiveTimeOfRecording(std::string_view name) {
    const std::string_view t = TimePart(name);
    if (t.size() == 8)
        return std::string(t.substr(0, 2)) + std::string(t.substr(3, 2)) + std::string(t.substr(6, 2));
    return std::string(t);
}

std::optional<DateTime> StartOfRecording(std::string_view name) {
    const auto day = ArchiveDayOfRecording(name);
    if (!day) return std::nullopt;
    std::vector<long long> parts;
    std::string_view t = TimePart(name);
    while (!t.empty()) {
        const auto blank = t.find(' ');
        const std::string_view token = t.substr(0, blank);
        long long v = 0;
        if (token.size() > 2 || !AllDigits(token) || !ParseInt(token, v)) return std::nullopt;
        parts.push_back(v);
        t = blank == std::string_view::npos ? std::string_view{} : Trim(t.substr(blank));
    }
    if (parts.size() != 3) return std::nullopt;
    long long y = 0, mo = 0, d = 0;
    ParseInt(day->substr(0, 4), y);
    ParseInt(day->substr(4, 2), mo);
    ParseInt(day->substr(6, 2), d);
    DateTime start{static_cast<int>(y),
                   static_cast<int>(mo),
                   static_cast<int>(d),
                   static_cast<int>(parts[0]),
                   static_cast<int>(parts[1]),
                   static_cast<int>(parts[2]),
                   0};
    if (!start.Valid()) return std::nullopt;
    return start;
}

std::string ArchiveDay(const DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
    return buf;
}

std::string ArchiveTime(const DateTime& t) {
    return Two(t.hour) + Two(t.minute) + Two(t.second);
}

std::string ArchiveFileName(std::string_view lineName, std::string_view timeText) {
    return ArchiveLineName(lineName) + std::string(timeText) + ".wav";
}

std::string ArchiveVoiceFolder(std::string_view archiveRoot) {
    return Join(archiveRoot, kArchiveFolder);
}

std::string ArchiveDayFolder(std::string_view archiveRoot, std::string_view day) {
    return Join(ArchiveVoiceFolder(archiveRoot), day);
}

std::optional<std::string> ArchiveRecordPath(std::string_view archiveRoot, std::string_view recordingName,
                                             std::string_view lineName) {
    const auto day = ArchiveDayOfRecording(recordingName);
    if (!day) return std::nullopt;
    return Join(ArchiveDayFolder(archiveRoot, *day),
                ArchiveFileName(lineName, ArchiveTimeOfRecording(recordingName)));
}

}  // namespace shared
