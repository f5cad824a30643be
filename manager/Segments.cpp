#include "manager/Segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "platform/NamedMutex.h"
#include "shared/ArchiveLayout.h"
#include "shared/FdIo.h"
#include "shared/PlayNotice.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/SegmentFile.h"
#include "shared/WavHeader.h"

namespace manager {

namespace {

std::string Join(const std::string& folder, std::string_view name) {
    return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + std::string(name);
}

using shared::WriteAll;

// Copies `length` bytes from `offset` of `from` to the end of `to`.
bool CopyRange(int from, std::uint64_t offset, std::uint64_t length, int to) {
    char buf[65536];
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buf));
        const ssize_t n = ::pread(from, buf, want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!WriteAll(to, buf, static_cast<std::size_t>(n))) return false;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Writes one segment whole under its final name (hidden temporary name in the
// same folder, synced, renamed) and checks its size. Empty error on success.
std::string WriteSegment(int recording, const Segment& seg, bool km, const std::string& path,
                         const std::string& folder) {
    std::string tmp = Join(folder, std::string(kSegmentTempPrefix) + "XXXXXX");
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::string("cannot create a file: ") + std::strerror(errno);
    const auto header = shared::SegmentHeader(km, seg.length);
    std::string error;
    if (::fchmod(fd, 0644) != 0 || !WriteAll(fd, header.data(), header.size()) ||
        !CopyRange(recording, seg.offset, seg.length, fd) || ::fsync(fd) != 0)
        error = std::string("write failed: ") + std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::string("write failed: ") + std::strerror(errno);
    if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0)
        error = std::string("rename failed: ") + std::strerror(errno);
    if (!error.empty()) {
        ::unlink(tmp.c_str());
        return error;
    }
    const auto size = platform::FileSize(path);
    if (!size || *size != shared::kSegmentHeaderSize + seg.length) return "written size does not match";
    return {};
}

}  // namespace

std::vector<Segment> ComputeSegments(std::string_view recordingName, std::uint64_t size,
                                     std::span<const shared::DateTime> times, bool km) {
    std::vector<Segment> out;
    const auto start = shared::StartOfRecording(recordingName);
    if (!start || size <= shared::kSegmentHeaderSize) return out;
    const std::uint64_t rate = shared::RecordingByteRate(km);
    const std::uint64_t end = size;
    std::uint64_t pos = shared::kSegmentHeaderSize;
    shared::DateTime previous = *start;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const shared::DateTime segmentStart = previous;
        std::uint64_t length;
        if (k + 1 == times.size()) {
            length = end - pos;
        } else {
            const shared::DateTime cut = std::max(times[k], previous);
            const std::int64_t seconds = (cut.ToUnixMs() - previous.ToUnixMs()) / 1000;
            length = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)) * rate, end - pos);
            previous = cut;
        }
        length = std::min<std::uint64_t>(length, shared::MaxWavDataSize(shared::WavHeaderForm::Short44));
        if (length > 0) {
            Segment s;
            s.index = k;
            s.start = segmentStart;
            s.startText = shared::FormatDate(segmentStart) + " " + shared::FormatTime(segmentStart);
            s.offset = pos;
            s.length = static_cast<std::uint32_t>(length);
            out.push_back(std::move(s));
        }
        pos += length;
    }
    return out;
}

std::optional<std::vector<WrittenSegment>> WriteSegmentFiles(
    const std::string& tempDataFolder, std::string_view recordingName, std::span<const shared::DateTime> times,
    const SegmentLog& log, const std::function<bool(const std::string& name)>& claim) {
    auto say = [&](const std::string& text) {
        if (log) log(text);
    };
    const std::string name(recordingName);
    const std::string recordingPath = Join(tempDataFolder, name);
    const int fd = ::open(recordingPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        say("Запись " + name + " не разделена на части: не открывается, код " + std::to_string(errno) +
            "; подшивается целиком");
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    const bool km = shared::IsKmSerial(shared::SerialOfRecordingName(name));
    const auto segments = ComputeSegments(name, static_cast<std::uint64_t>(st.st_size), times, km);
    if (segments.empty()) {
        ::close(fd);
        say("Запись " + name + " не разделена на части: в ней нет звука; подшивается целиком");
        return std::nullopt;
    }
    std::vector<WrittenSegment> written;
    std::string error, piece;
    for (const Segment& seg : segments) {
        // The piece from the recording's start keeps the recording's name.
        const auto segName = seg.offset == shared::kSegmentHeaderSize
                                 ? std::optional<std::string>(shared::FirstSegmentFileName(name))
                                 : shared::SegmentFileName(name, seg.start);
        if (!segName) {
            error = "no segment name";
            break;
        }
        // A file of that name that another mover files is left alone.
        piece = *segName;
        if (claim && !claim(*segName)) {
            error = *segName + ": held by another mover";
            break;
        }
        error = WriteSegment(fd, seg, km, Join(tempDataFolder, *segName), tempDataFolder);
        if (!error.empty()) {
            ::unlink(Join(tempDataFolder, *segName).c_str());
            error = *segName + ": " + error;
            break;
        }
        written.push_back({*segName, seg.length, seg.index});
    }
    ::close(fd);
    if (!error.empty()) {
        for (const WrittenSegment& w : written) ::unlink(Join(tempDataFolder, w.name).c_str());
        platform::Diag("split " + name + ": " + error);
        say("Запись " + name + " не разделена на части: ошибка записи части " + piece +
            "; подшивается целиком");
        return std::nullopt;
    }
    if (!platform::RemoveFile(recordingPath))
        say("Запись " + name + " разделена на части, но не удаляется: код " + std::to_string(errno));
    return written;
}

namespace {
// The wait for "muaddtofile" that a notice still gets once the stop came.
constexpr std::uint32_t kNoticeWaitAtStopMs = 2000;
}  // namespace

std::uint32_t PlayNoticeCounter::Next() {
    std::uint32_t current = value_.load();
    std::uint32_t next;
    do {
        next = (current + 1) % shared::kPlayNoticeSlots;
    } while (!value_.compare_exchange_weak(current, next));
    return next;
}

std::optional<std::string> WritePlayNotice(const std::string& tempDataFolder, const std::string& locksFolder,
                                           platform::Clock& clock, PlayNoticeCounter& counter,
                                           const PlayNoticeRecord& record, const SegmentLog& log,
                                           std::stop_token stop) {
    const bool km = shared::IsKmSerial(record.serial);
    const std::uint64_t audio =
        record.fileSize > shared::kSegmentHeaderSize ? record.fileSize - shared::kSegmentHeaderSize : 0;
    shared::PlayNotice notice;
    notice.serial = record.serial;
    notice.channel = record.channel;
    notice.lineName = record.lineName;
    notice.start = record.startText;
    notice.duration =
        shared::FormatDuration(static_cast<std::int64_t>(audio / shared::RecordingByteRate(km)));
    notice.tail = record.tail;
    const std::string bytes = notice.Make();

    platform::NamedMutex mutex(shared::kPlayNoticeMutex, locksFolder, clock);
    // At a stop the notice of a record already filed still gets a short,
    // bounded wait, so records handed over at that moment are announced.
    const bool had = mutex.Lock(stop) || mutex.TryLockFor(kNoticeWaitAtStopMs);
    if (!had) {
        if (log)
            log("Уведомление о записи " + record.startText + " " + record.lineName +
                ": не получен доступ (\"muaddtofile\")");
        return std::nullopt;
    }
    const std::string name = shared::PlayNoticeName(counter.Next());
    // Not synced: a notice lives until the console server takes it, and the
    // recording service clears TempData of notices at every start anyway.
    const bool written = platform::WriteFileAtomic(Join(tempDataFolder, name), bytes, 0644,
                                                   std::string(kNoticeTempPrefix), /*sync=*/false);
    const int err = errno;
    mutex.Unlock();
    if (!written) {
        if (log)
            log("Уведомление " + name + " о записи " + record.startText + " " + record.lineName +
                " не записано: код " + std::to_string(err));
        return std::nullopt;
    }
    return name;
}

}  // namespace manager
