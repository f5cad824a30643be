#include "manager/DeleteFileTh.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "manager/Filing.h"
#include "manager/TForm1.h"
#include "platform/Files.h"
#include "platform/IndexDb.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "shared/ArchiveLayout.h"
#include "shared/FdIo.h"
#include "shared/DateTime.h"

namespace manager {
namespace {

// Shortest name of a record the rules may delete, and of a file the share
// rule counts.
constexpr std::size_t kMinRecordName = 11;
constexpr std::size_t kMinCountedName = 6;
// Deletion failures told to the journal one by one in a pass; the rest only count.
constexpr int kFailuresReported = 10;
// Before each further folder of a pass, while filing or a search waits for
// "mutexconv", the pass waits (up to longer than the longest step between
// two tries of a waiter), so they get the archive between two folders
// instead of after the pass.
constexpr int kYieldSteps = 12;
constexpr auto kYieldStep = std::chrono::milliseconds(1);
// A file changed this far past the moment it is looked at was not changed
// during the pass: the wall clock was set back.
constexpr long kFutureSlackSeconds = 1;

// Days since 01.01.1970 of a calendar date.
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The date of a day folder's name yyyymmdd; nullopt when it is no date.
std::optional<long> DayNumberOf(const std::string& name) {
    if (name.size() != 8) return std::nullopt;
    for (char c : name)
        if (c < '0' || c > '9') return std::nullopt;
    shared::DateTime d;
    d.year = std::stoi(name.substr(0, 4));
    d.month = std::stoi(name.substr(4, 2));
    d.day = std::stoi(name.substr(6, 2));
    d.hour = 12;
    if (!d.Valid()) return std::nullopt;
    return DaysFromCivil(d.year, d.month, d.day);
}

// An open folder descriptor, closed at the end of its scope.
using Fd = shared::OwnedFd;

// The names in the folder open as `dirFd`, without "." and "..".
std::optional<std::vector<std::string>> NamesIn(int dirFd) {
    const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return std::nullopt;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

bool After(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

struct timespec RealNow() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Whole part of percent per cent of total, without overflow.
std::uint64_t ShareOf(std::uint64_t total, std::int32_t percent) {
    const auto p = static_cast<std::uint64_t>(percent);
    return total / 100 * p + total % 100 * p / 100;
}

}  // namespace

std::optional<std::uint64_t> DiskTotalBytes(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(s.f_blocks) * static_cast<std::uint64_t>(s.f_frsize);
}

DeleteFileTh::DeleteFileTh(TForm1& hub, AutoDeleteLimits limits, AutoDeleteSeams seams)
    : hub_(hub), limits_(std::move(limits)), seams_(std::move(seams)) {
    if (!seams_.diskTotal) seams_.diskTotal = DiskTotalBytes;
}

void DeleteFileTh::LogOnce(const std::string& key, const std::string& line) {
    if (logged_.insert(key).second) hub_.LogLine(line);
}

std::uint32_t DeleteFileTh::FirstWaitMs() {
    const auto text = platform::ReadFile(hub_.managerFolder + "/" + kLastPassFileName);
    shared::DateTime end;
    if (text && text->size() >= 19 && shared::ParseNameStamp(text->substr(0, 19), end)) {
        const std::int64_t since = hub_.clock.UnixMs() - end.ToUnixMs();
        if (since >= 0 && since < static_cast<std::int64_t>(kPassIntervalMs))
            return static_cast<std::uint32_t>(kPassIntervalMs - since);
    }
    // None ended in the last 20 hours (or the clock was set back past it).
    return firstPassDelayMs;
}

void DeleteFileTh::StoreLastPassEnd() {
    const std::string path = hub_.managerFolder + "/" + kLastPassFileName;
    if (!platform::WriteFileAtomic(path, shared::FormatNameStamp(hub_.clock.Now()) + "\r\n"))
        platform::Diag("cannot write " + path + ": the next start runs a pass early");
}

void DeleteFileTh::Execute(std::stop_token stop) {
    std::uint32_t wait = FirstWaitMs();
    while (hub_.clock.SleepFor(wait, stop)) {
        const AutoDeletePass pass = RunPass(stop);
        if (pass.stopped) return;
        StoreLastPassEnd();
        wait = kPassIntervalMs;
    }
}

int DeleteFileTh::OpenVoiceData(std::vector<DayFolder>& days) {
    const std::string& root = limits_.archiveRoot;
    // An empty or relative root would delete under the working folder.
    if (root.empty() || root.front() != '/') {
        LogOnce("root", "Автоудаление не выполняется: папка архива \"" + root +
                            "\" не задана полным путём");
        return -1;
    }
    const std::string voice = shared::ArchiveVoiceFolder(root);
    const int fd = ::open(voice.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        platform::Diag("auto-delete: cannot open " + voice + ": " + std::strerror(errno));
        return -1;
    }
    const auto names = NamesIn(fd);
    if (!names) {
        platform::Diag("auto-delete: cannot list " + voice + ": " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    days.clear();
    for (const std::string& name : *names) {
        if (name.size() != 8 || name.front() == '.') continue;
        struct stat st {};
        // A link is never followed, whatever it points at.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        const auto number = DayNumberOf(name);
        if (!number) {
            LogOnce("nodate " + name, "Автоудаление: папка " + voice + "/" + name +
                                          " не является датой и пропущена");
            continue;
        }
        days.push_back({name, *number});
    }
    std::sort(days.begin(), days.end(), [](const DayFolder& a, const DayFolder& b) {
        return a.dayNumber != b.dayNumber ? a.dayNumber < b.dayNumber : a.name < b.name;
    });
    return fd;
}

bool DeleteFileTh::NewSincePassStart(const struct stat& st) const {
    if (!After(st.st_ctim, passStart_)) return false;
    struct timespec now = RealNow();
    now.tv_sec += kFutureSlackSeconds;
    // A change time beyond now is a clock set back, not a filing during the pass.
    return !After(st.st_ctim, now);
}

std::optional<std::uint64_t> DeleteFileTh::CleanFolder(int voiceFd, const std::string& day,
                                                       AutoDeletePass& pass, std::stop_token stop) {
    // The index settings as they are now, copied before "mutexconv" is taken.
    const ManagerSettings settings = hub_.SnapshotSettings();
    platform::NamedMutex mutex(std::string(kArchiveMutexName), hub_.locksFolder, hub_.clock);
    if (foldersHeld_++ > 0)
        for (int i = 0; i < kYieldSteps && mutex.OthersWaiting(); ++i) std::this_thread::sleep_for(kYieldStep);
    platform::NamedMutexLock hold(mutex, stop);
    if (!hold.Owns()) {
        if (!stop.stop_requested())
            platform::Diag("auto-delete: cannot take mutexconv in " + mutex.Path());
        return std::nullopt;
    }
    const auto heldSince = std::chrono::steady_clock::now();
    struct HoldTimer {
        const std::chrono::steady_clock::time_point& since;
        double& longest;
        ~HoldTimer() {
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
        }
    } timer{heldSince, pass.longestHoldMs};
    const Fd dayFd(::openat(voiceFd, day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dayFd.fd < 0) return 0;  // gone meanwhile, or no longer a folder
    const auto names = NamesIn(dayFd.fd);
    if (!names) {
        platform::Diag("auto-delete: cannot list " + day + ": " + std::strerror(errno));
        return 0;
    }
    std::uint64_t freed = 0;
    std::uint64_t kept = 0;
    std::vector<std::string> removed;
    shared::RemoveOptions options;
    options.unlinkAt = seams_.unlinkAt;
    options.leave = [this](const struct stat& st) { return NewSincePassStart(st); };
    for (const std::string& name : *names) {
        // Staging files (".filing…") are never records.
        if (name.size() < kMinRecordName || name.front() == '.') continue;
        const shared::RemoveResult r = shared::RemoveIfAutoDeletable(dayFd.fd, name, options);
        switch (r.outcome) {
            case shared::RemoveOutcome::Removed:
                ++pass.deleted;
                pass.bytesFreed += r.size;
                freed += r.size;
                removed.push_back(name);
                break;
            case shared::RemoveOutcome::Kept:
                ++kept;
                break;
            case shared::RemoveOutcome::Failed:
                ++pass.failures;
                if (failuresReported_++ < kFailuresReported)
                    platform::Diag("auto-delete: " + day + "/" + name + " not deleted: " + r.error);
                break;
            case shared::RemoveOutcome::NotRecord:
            case shared::RemoveOutcome::Gone:
            case shared::RemoveOutcome::Left:
                break;
        }
    }
    keptIn_[day] = kept;
    // The rows go while "mutexconv" is still held: no record of the same
    // name can be filed (and get its row) before they are gone.
    if (!removed.empty() && settings.writeDatabase) {
        // The index's own text (with SQLite's) goes to the journal; the log
        // gets one line of ours per day folder.
        bool failed = false;
        const auto rows = platform::DeleteRecordRows(settings.databaseFolder, day, removed, [&](std::string_view text) {
            failed = true;
            platform::Diag(text);
        });
        if (rows) pass.rowsDeleted += rows->Total();
        if (failed)
            hub_.LogLine("Автоудаление: строки индекса дня " + day + " не удалены (подробности в журнале системы)");
    }
    // Succeeds only when the folder is empty now.
    if (::unlinkat(voiceFd, day.c_str(), AT_REMOVEDIR) == 0) ++pass.foldersRemoved;
    return freed;
}

void DeleteFileTh::AgeRule(int voiceFd, const std::vector<DayFolder>& days, AutoDeletePass& pass,
                           std::stop_token stop) {
    const shared::DateTime now = hub_.clock.Now();
    const long today = DaysFromCivil(now.year, now.month, now.day);
    for (const DayFolder& d : days) {
        if (stop.stop_requested()) {
            pass.stopped = true;
            return;
        }
        long age = today - d.dayNumber;
        if (age < 0) {
            // A clock set back must not make the whole archive old.
            LogOnce("future " + d.name, "Автоудаление: папка " + d.name +
                                            " датирована будущим днём; её возраст считается нулевым");
            age = 0;
        }
        if (age < limits_.daysBeforeDelete) continue;
        if (!CleanFolder(voiceFd, d.name, pass, stop)) {
            pass.stopped = stop.stop_requested();
            return;
        }
    }
}

void DeleteFileTh::ShareRule(AutoDeletePass& pass, std::stop_token stop) {
    std::vector<DayFolder> days;
    const Fd listed(OpenVoiceData(days));
    if (listed.fd < 0) return;
    const auto disk = seams_.diskTotal(shared::ArchiveVoiceFolder(limits_.archiveRoot));
    if (!disk || *disk == 0) {
        LogOnce("disk", "Автоудаление по доле диска не выполняется: размер диска архива неизвестен");
        return;
    }
    const std::uint64_t limit = ShareOf(*disk, limits_.folderLimitPercent);
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const DayFolder& d : days) {
        std::uint64_t sum = 0;
        const Fd dayFd(::openat(listed.fd, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dayFd.fd >= 0)
            if (const auto names = NamesIn(dayFd.fd))
                for (const std::string& name : *names) {
                    if (name.size() < kMinCountedName || name.front() == '.') continue;
                    struct stat st {};
                    if (::fstatat(dayFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                        sum += static_cast<std::uint64_t>(st.st_size);
                }
        sizes.push_back(sum);
        total += sum;
    }
    if (total <= limit) return;
    const std::uint64_t excess = total - limit;
    std::uint64_t freed = 0;
    for (const DayFolder& d : days) {
        if (stop.stop_requested()) {
            pass.stopped = true;
            return;
        }
        const auto got = CleanFolder(listed.fd, d.name, pass, stop);
        if (!got) {
            pass.stopped = stop.stop_requested();
            return;
        }
        // Only what was really deleted counts as freed.
        freed += *got;
        if (freed >= excess) return;
    }
}

AutoDeletePass DeleteFileTh::RunPass(std::stop_token stop) {
    AutoDeletePass pass;
    keptIn_.clear();
    failuresReported_ = 0;
    foldersHeld_ = 0;
    // The pass begins once the file system's coarse clock has passed this
    // moment, so that every file filed from now on shows a later change time
    // and every file there before an earlier or equal one.
    passStart_ = RealNow();
    for (int i = 0; i < 100; ++i) {
        struct timespec coarse {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        if (After(coarse, passStart_)) break;
        ::usleep(1000);
    }

    if (limits_.daysBeforeDelete > 0) {
        std::vector<DayFolder> days;
        const Fd voice(OpenVoiceData(days));
        if (voice.fd < 0) return pass;
        AgeRule(voice.fd, days, pass, stop);
    }
    if (!pass.stopped && limits_.folderLimitPercent >= 0 && limits_.folderLimitPercent < 100)
        ShareRule(pass, stop);

    for (const auto& [day, n] : keptIn_) pass.kept += n;
    if (pass.DidWork())
        hub_.LogLine("Автоудаление: удалено записей " + std::to_string(pass.deleted) + " (" +
                     std::to_string(pass.bytesFreed) + " байт), оставлено отмеченных " +
                     std::to_string(pass.kept) + ", не удалось удалить " + std::to_string(pass.failures) +
                     ", удалено папок " + std::to_string(pass.foldersRemoved));
    return pass;
}

platform::Worker::Body MakeDeleteFileTh(TForm1& hub, const AutoDeleteLimits& limits) {
    std::uint32_t delayMs = DeleteFileTh::kFirstPassDelayMs;
    const platform::Registry registry(hub.installRoot + "registry.ini");
    if (const auto seconds = registry.ReadNumber(kManagerRegistryKey, kFirstPassDelayValue))
        delayMs = std::min<std::uint64_t>(*seconds * 1000ull, DeleteFileTh::kPassIntervalMs);
    return [&hub, limits, delayMs](std::stop_token stop) {
        DeleteFileTh worker(hub, limits);
        worker.firstPassDelayMs = delayMs;
        worker.Execute(stop);
    };
}

}  // namespace manager
