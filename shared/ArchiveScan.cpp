#include "shared/ArchiveScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "shared/ArchiveLayout.h"
#include "shared/Bytes.h"
#include "shared/FdIo.h"
#include "shared/ExtensionList.h"
#include "shared/Text.h"

namespace shared {

namespace {

using Fd = OwnedFd;

int Number(std::string_view digits) {
    int v = 0;
    for (const char c : digits) v = v * 10 + (c - '0');
    return v;
}

bool InList(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The names of a folder opened by descriptor (the descriptor stays open).
std::vector<std::string> ListNames(int dirFd) {
    std::vector<std::string> names;
    const int dup = ::dup(dirFd);
    if (dup < 0) return names;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return names;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace

std::string ArchiveRecord::StartText() const {
    std::string s;
    if (day.size() != 8 || time.size() != 6) return s;
    s.append(day, 6, 2).append(".").append(day, 4, 2).append(".").append(day, 0, 4);
    s.append(" ").append(time, 0, 2).append(":").append(time, 2, 2).append(":").append(time, 4, 2);
    return s;
}

bool ArchiveRecordPasses(const RecordTail& tail, const ArchiveScanFilter& filter) {
    if (filter.numbers) {
        const std::string caller = TrimCopy(tail.callerId), number = TrimCopy(tail.number);
        if (!InList(*filter.numbers, caller) && !InList(*filter.numbers, number)) return false;
    }
    // Without an extension or user test every whole call passes.
    if (!filter.extensions && !filter.allowed && tail.part == 0) return true;
    std::vector<std::string> exts;
    ParseExtensionList(tail.extensions, exts);
    if (exts.empty()) exts.emplace_back();
    std::vector<std::string> candidates;
    if (tail.part == 0)
        candidates = exts;
    else if (tail.part <= exts.size())
        candidates.push_back(exts[tail.part - 1]);
    for (const auto& c : candidates) {
        if (filter.extensions && !InList(*filter.extensions, c)) continue;
        if (filter.allowed && !InList(*filter.allowed, c)) continue;
        return true;
    }
    return false;
}

std::optional<ArchiveRecord> ReadArchiveRecord(int dirFd, const std::string& fileName) {
    Fd f(::openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 32 + kRecordTailSize) return std::nullopt;
    std::uint8_t head[32];
    std::uint8_t tail[kRecordTailSize];
    if (::pread(f.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || head[12] != 'f') return std::nullopt;
    if (::pread(f.fd, tail, sizeof tail, static_cast<off_t>(size - sizeof tail)) != static_cast<ssize_t>(sizeof tail))
        return std::nullopt;
    auto parsed = ParseRecordTail(std::span<const std::uint8_t>(tail, sizeof tail));
    if (!parsed) return std::nullopt;
    ArchiveRecord r;
    r.fileName = fileName;
    r.fileSize = size;
    r.bytesPerSecond = ByteReader(head + 28, 4).U32();
    const std::uint32_t rate = std::max<std::uint32_t>(r.bytesPerSecond, 1000);
    r.seconds = static_cast<std::int64_t>((size - 44) / rate);
    r.tail = std::move(*parsed);
    return r;
}

ArchiveScanEnd ScanArchive(const std::filesystem::path& archiveRoot, const ArchiveScanFilter& filter,
                           const ArchiveLock& lock, const ArchiveSink& sink) {
    const auto voiceData = archiveRoot / std::string(kArchiveFolder);
    Fd root(::open(voiceData.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return ArchiveScanEnd::kNoArchive;

    std::vector<std::string> days;
    for (auto& name : ListNames(root.fd)) {
        if (name.size() != 8 || !AllDigits(name)) continue;
        const int day = Number(name);
        if (day < filter.firstDay || day > filter.lastDay) continue;
        days.push_back(std::move(name));
    }
    // Days ascending and, within a day, by name (line, then time), whatever
    // order the file system lists them in.
    std::sort(days.begin(), days.end());

    std::vector<ArchiveRecord> found;
    for (const auto& dayName : days) {
        const int day = Number(dayName);
        Fd dir(::openat(root.fd, dayName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0) continue;
        std::vector<std::string> names;
        {
            const auto held = lock ? lock() : nullptr;
            names = ListNames(dir.fd);
        }
        // Names first: a file is opened only when its day, time and line pass.
        std::erase_if(names, [&](const std::string& n) {
            if (n.size() < 10) return true;
            const std::string_view t(n.data() + n.size() - 10, 6);
            if (!AllDigits(t)) return true;
            const int hhmmss = Number(t);
            if (day == filter.firstDay && hhmmss < filter.timeFrom) return true;
            if (day == filter.lastDay && hhmmss > filter.timeTo) return true;
            if (filter.lines && !InList(*filter.lines, std::string_view(n.data(), n.size() - 10))) return true;
            return false;
        });
        std::sort(names.begin(), names.end());
        for (std::size_t at = 0; at < names.size(); at += kArchiveScanPiece) {
            found.clear();
            {
                const auto held = lock ? lock() : nullptr;
                const std::size_t end = std::min(names.size(), at + kArchiveScanPiece);
                for (std::size_t i = at; i < end; ++i) {
                    auto r = ReadArchiveRecord(dir.fd, names[i]);
                    if (!r || !ArchiveRecordPasses(r->tail, filter)) continue;
                    r->day = dayName;
                    r->time = names[i].substr(names[i].size() - 10, 6);
                    r->lineName = names[i].substr(0, names[i].size() - 10);
                    found.push_back(std::move(*r));
                }
            }
            for (const auto& r : found)
                if (!sink(r)) return ArchiveScanEnd::kEnded;
        }
    }
    return ArchiveScanEnd::kDone;
}

}  // namespace shared
