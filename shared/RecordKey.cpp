#include "shared/RecordKey.h"

#include "shared/ArchiveLayout.h"
#include "shared/DateTime.h"

namespace shared {
namespace {

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string RecordKey::FileName() const { return ArchiveFileName(ArchiveLineName(line), hhmmss); }

std::optional<RecordKey> ParseRecordKey(std::string_view line, std::string_view start) {
    // dd.mm.yyyy hh mm ss
    // 0123456789012345678
    if (start.size() != 19 || start[2] != '.' || start[5] != '.' || start[10] != ' ' || start[13] != ' ' ||
        start[16] != ' ')
        return std::nullopt;
    DateTime t;
    if (!Digits(start, 0, 2, t.day) || !Digits(start, 3, 2, t.month) || !Digits(start, 6, 4, t.year) ||
        !Digits(start, 11, 2, t.hour) || !Digits(start, 14, 2, t.minute) || !Digits(start, 17, 2, t.second) ||
        !t.Valid())
        return std::nullopt;
    RecordKey k;
    k.line = std::string(line);
    k.day = ArchiveDay(t);
    k.hhmmss = ArchiveTime(t);
    k.time = FormatTime(t);
    return k;
}

std::optional<RecordKey> ParseRecordKey(std::string_view line, std::string_view date, std::string_view time) {
    if (date.size() != 10 || time.size() != 8) return std::nullopt;
    for (const std::size_t sep : {std::size_t{2}, std::size_t{5}})
        if (time[sep] >= '0' && time[sep] <= '9') return std::nullopt;
    std::string start(date);
    start.append(" ").append(time.substr(0, 2)).append(" ").append(time.substr(3, 2)).append(" ").append(time.substr(6, 2));
    return ParseRecordKey(line, start);
}

}  // namespace shared
