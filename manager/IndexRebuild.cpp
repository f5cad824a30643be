#include "manager/IndexRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "platform/acm/WaveFile.h"
#include "shared/ArchiveLayout.h"
#include "shared/RecordTail.h"
#include "shared/Text.h"

namespace manager {
namespace {

// Enough of a file to reach the data chunk of every header the archive holds.
constexpr std::size_t kHeaderProbe = 512;
// A progress line after this many day folders.
constexpr std::uint64_t kProgressDays = 30;

bool Digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Trimmed(std::string_view s) {
    return std::string(shared::Trim(s));
}

}  // namespace

std::optional<platform::CallRow> RowOfArchiveFile(const std::string& path, const std::string& day,
                                                  const std::string& fileName) {
    if (fileName.size() < 10 || !fileName.ends_with(".wav") || fileName[0] == '.') return std::nullopt;
    const std::string_view hms = std::string_view(fileName).substr(fileName.size() - 10, 6);
    if (!Digits(hms) || day.size() != 8 || !Digits(day)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::array<std::uint8_t, kHeaderProbe> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (got <= 0 || !statOk) return std::nullopt;
    const auto info = platform::acm::ReadWaveHeader(std::span(head.data(), static_cast<std::size_t>(got)));
    if (!info) return std::nullopt;
    const auto tail = shared::ReadRecordTail(path);
    // The audio as far as the file holds it, the trailer not counted.
    std::uint64_t present = static_cast<std::uint64_t>(st.st_size) > info->dataOffset
                                ? static_cast<std::uint64_t>(st.st_size) - info->dataOffset
                                : 0;
    if (tail && present >= shared::kRecordTailSize) present -= shared::kRecordTailSize;
    const std::uint64_t audio = info->dataSize == 0 ? present : std::min<std::uint64_t>(info->dataSize, present);
    const std::uint64_t rate = info->format.avgBytesPerSec;
    platform::ClockTime length;
    if (rate > 0) {
        const std::uint64_t seconds = audio / rate;
        length.hours = static_cast<int>(seconds / 3600);
        length.minutes = static_cast<int>(seconds / 60 % 60);
        length.seconds = static_cast<int>(seconds % 60);
    }
    platform::CallRow row;
    row.co = fileName.substr(0, fileName.size() - 10);
    row.date = day;
    row.time = std::string(hms.substr(0, 2)) + ":" + std::string(hms.substr(2, 2)) + ":" +
               std::string(hms.substr(4, 2));
    row.length = platform::FormatClockText(length);
    if (tail) {
        row.number = Trimmed(tail->number);
        row.callerId = Trimmed(tail->callerId);
        row.ext = Trimmed(tail->extensions);
        const std::string comment = Trimmed(tail->comment);
        if (!comment.empty()) row.comment = comment;
        row.notAutoDel = tail->keepMark == shared::kTailKept ? 1 : 0;
    }
    return row;
}

RebuildResult RebuildIndexFromArchive(const std::string& archiveRoot, const std::string& databaseFolder,
                                      const std::function<void(const std::string&)>& progress,
                                      std::stop_token stop) {
    RebuildResult result;
    auto say = [&](const std::string& line) {
        if (progress) progress(line);
    };
    const std::string voice = shared::ArchiveVoiceFolder(archiveRoot);
    std::vector<std::string> days;
    for (const auto& e : platform::ListFolder(voice))
        if (!e.regular && e.name.size() == 8 && Digits(e.name)) days.push_back(e.name);
    std::sort(days.begin(), days.end());
    say("Восстановление индекса из архива " + archiveRoot + ": дней " + std::to_string(days.size()));
    std::string error;
    auto db = platform::IndexDb::Open(databaseFolder, &error);
    if (!db) {
        platform::Diag("index rebuild: " + error);
        say("Восстановление индекса прервано: база " + databaseFolder + " не открывается");
        return result;
    }
    for (const auto& day : days) {
        if (stop.stop_requested()) {
            say("Восстановление индекса остановлено: дней " + std::to_string(result.days) + " из " +
                std::to_string(days.size()) + ", добавлено строк " + std::to_string(result.added));
            return result;
        }
        const std::string folder = voice + "/" + day;
        std::vector<platform::CallRow> rows;
        for (const auto& f : platform::ListFolder(folder)) {
            if (!f.regular) continue;
            if (auto row = RowOfArchiveFile(folder + "/" + f.name, day, f.name)) rows.push_back(std::move(*row));
        }
        result.files += rows.size();
        const auto added = db->InsertAllOnce(rows, &error);
        if (!added) {
            platform::Diag("index rebuild: " + error);
            say("Восстановление индекса прервано на дне " + day + ": ошибка записи в базу");
            return result;
        }
        result.added += *added;
        ++result.days;
        if (result.days % kProgressDays == 0)
            say("Восстановление индекса: дней " + std::to_string(result.days) + " из " +
                std::to_string(days.size()) + ", добавлено строк " + std::to_string(result.added));
    }
    result.complete = true;
    say("Восстановление индекса завершено: записей " + std::to_string(result.files) + ", добавлено строк " +
        std::to_string(result.added));
    return result;
}

}  // namespace manager
