#include "shared/RecordTail.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shared/FdIo.h"
#include "shared/Text.h"

namespace shared {
namespace {

// Offsets of the text form as built.
constexpr std::size_t kNumberEnd = 39;     // "INUM" + number
constexpr std::size_t kCommentEnd = 71;    // "ICMT" + comment
constexpr std::size_t kCallerIdEnd = 103;  // "ICID" + caller id
constexpr std::size_t kZeroByte = 39;

std::string Cp1251Value(std::string_view utf8) {
    std::string v = Utf8ToCp1251(utf8);
    for (char& c : v)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return v;
}

// A text of the block: ends at its width or at its first zero byte.
std::string Field(std::span<const std::uint8_t> tail, std::size_t offset, std::size_t width) {
    std::string_view raw(reinterpret_cast<const char*>(tail.data()) + offset, width);
    const auto nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    return Cp1251ToUtf8(raw);
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string ErrnoText(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The last 200 bytes of an open file of `size` bytes; false (with `error`)
// when it is shorter.
bool ReadBlockBefore(int fd, off_t size, std::array<std::uint8_t, kRecordTailSize>& block, off_t& offset,
                     std::string* error) {
    if (size < static_cast<off_t>(kRecordTailSize)) {
        if (error) *error = "file shorter than a trailer";
        return false;
    }
    offset = size - static_cast<off_t>(kRecordTailSize);
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t n =
            ::pread(fd, block.data() + done, block.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = n < 0 ? ErrnoText("read") : "file shrank while read";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The same, the size taken from the file now.
bool ReadLastBlock(int fd, std::array<std::uint8_t, kRecordTailSize>& block, off_t& offset,
                   std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = ErrnoText("stat");
        return false;
    }
    return ReadBlockBefore(fd, st.st_size, block, offset, error);
}

// Offset and width of the number, the extensions, the caller id and the
// comment in each layout.
struct Slot {
    std::size_t offset, width;
};
struct Slots {
    Slot number, extensions, callerId, comment;
};
const Slots& SlotsOf(TailLayout layout) {
    static constexpr Slots kOlder{{4, 28}, {36, 28}, {68, 28}, {100, 100}};
    static constexpr Slots kMiddle{{4, 35}, {43, 28}, {75, 28}, {107, 93}};
    static constexpr Slots kCurrent{
        {4, kTailNumberWidth}, {107, kTailExtensionWidth}, {75, kTailCallerIdWidth}, {43, kTailCommentWidth}};
    return layout == TailLayout::Older ? kOlder : layout == TailLayout::Middle ? kMiddle : kCurrent;
}

bool HasTrailerMarker(std::span<const std::uint8_t> tail) {
    return tail.size() == kRecordTailSize && tail[1] == 'N' && tail[2] == 'U' && tail[3] == 'M';
}

}  // namespace

std::string BuildRecordTail(std::string_view number, std::string_view extension, std::string_view callerId) {
    std::string t = "INUM" + Cp1251Value(number);
    t = FixedWidth(t, kNumberEnd);
    t += "ICMT";
    t = FixedWidth(t, kCommentEnd);
    t += "ICID" + Cp1251Value(callerId);
    t = FixedWidth(t, kCallerIdEnd);
    t += "IEXT" + Cp1251Value(extension);
    return FixedWidth(t, kRecordTailSize);
}

std::string RecordTailFileForm(std::string_view textForm) {
    std::string f = FixedWidth(textForm, kRecordTailSize);
    f[kZeroByte] = '\0';
    return f;
}

std::string FormatDuration(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld %02lld %02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return buf;
}

std::string RecordTailBlock(const RecordTail& tail) {
    std::string b(kRecordTailSize, ' ');
    b[0] = tail.keepMark;
    b.replace(1, 3, "NUM");
    const Slots& slots = SlotsOf(tail.layout);
    auto put = [&](Slot s, std::string_view utf8) { b.replace(s.offset, s.width, FixedWidth(Cp1251Value(utf8), s.width)); };
    put(slots.number, tail.number);
    put(slots.extensions, tail.extensions);
    put(slots.callerId, tail.callerId);
    put(slots.comment, tail.comment);
    switch (tail.layout) {
        case TailLayout::Older: b[32] = 'I'; break;
        case TailLayout::Middle: b[39] = 'I'; break;
        case TailLayout::Current: b[kZeroByte] = static_cast<char>(tail.part); break;
    }
    return b;
}

TailLayout DetectTailLayout(std::span<const std::uint8_t> tail) {
    if (tail.size() > 32 && tail[32] == 'I') return TailLayout::Older;
    if (tail.size() > 39 && tail[39] == 'I') return TailLayout::Middle;
    return TailLayout::Current;
}

std::optional<RecordTail> ParseRecordTail(std::span<const std::uint8_t> tail, TailLayout layout) {
    if (!HasTrailerMarker(tail)) return std::nullopt;
    const Slots& slots = SlotsOf(layout);
    auto field = [&](Slot s) { return Field(tail, s.offset, s.width); };
    RecordTail r;
    r.layout = layout;
    r.keepMark = static_cast<char>(tail[0]);
    r.number = field(slots.number);
    r.extensions = field(slots.extensions);
    r.callerId = field(slots.callerId);
    r.comment = field(slots.comment);
    if (layout == TailLayout::Current) r.part = tail[kZeroByte];
    return r;
}

std::optional<RecordTail> ParseRecordTail(std::span<const std::uint8_t> tail) {
    return ParseRecordTail(tail, DetectTailLayout(tail));
}

std::optional<RecordTail> ParseRecordTail(std::string_view tail) {
    return ParseRecordTail(AsBytes(tail));
}

std::optional<RecordTail> ParseRecordTail(std::string_view tail, TailLayout layout) {
    return ParseRecordTail(AsBytes(tail), layout);
}

std::optional<RecordTail> ReadRecordTail(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = ErrnoText("open");
        return std::nullopt;
    }
    std::array<std::uint8_t, kRecordTailSize> block{};
    off_t offset = 0;
    const bool ok = ReadLastBlock(fd, block, offset, error);
    ::close(fd);
    if (!ok) return std::nullopt;
    auto tail = ParseRecordTail(std::span<const std::uint8_t>(block));
    if (!tail && error) *error = "no trailer";
    return tail;
}

bool IsAutoDeletable(const std::string& path) {
    const auto tail = ReadRecordTail(path);
    return tail && tail->AutoDeletable();
}

int UnlinkAtErrno(int dirFd, const std::string& name) {
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
}

namespace {

// Takes the exclusive lock of `fd`, trying every millisecond for up to `waitMs`.
bool LockExclusive(int fd, int waitMs, std::string* error) {
    for (int waited = 0;; ++waited) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= waitMs) {
            if (error) *error = errno == EWOULDBLOCK ? "record locked by another" : ErrnoText("lock");
            return false;
        }
        ::usleep(1000);
    }
}

}  // namespace

LockedRecord::LockedRecord(int dirFd, int fd, std::string name, bool ownsDir, const struct stat& st)
    : dirFd_(dirFd), fd_(fd), name_(std::move(name)), ownsDir_(ownsDir), st_(st) {}

LockedRecord::LockedRecord(LockedRecord&& o) noexcept
    : dirFd_(o.dirFd_), fd_(o.fd_), name_(std::move(o.name_)), ownsDir_(o.ownsDir_), st_(o.st_) {
    o.fd_ = -1;
    o.dirFd_ = -1;
    o.ownsDir_ = false;
}

LockedRecord::~LockedRecord() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
    if (ownsDir_ && dirFd_ >= 0) ::close(dirFd_);
}

std::optional<LockedRecord> LockedRecord::Open(int dirFd, const std::string& name, bool forWriting,
                                               std::string* error, Failure* failure, int lockWaitMs) {
    auto fail = [&](Failure why) {
        if (failure) *failure = why;
    };
    fail(Failure::None);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(errno == ENOENT                     ? Failure::Missing
             : errno == ELOOP || errno == EISDIR ? Failure::NotRegular
                                                 : Failure::Other);
        if (error) *error = ErrnoText("open");
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(Failure::NotRegular);
        if (error) *error = "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    if (!LockExclusive(fd, lockWaitMs, error)) {
        fail(Failure::Other);
        ::close(fd);
        return std::nullopt;
    }
    return LockedRecord(dirFd, fd, name, false, st);
}

std::optional<LockedRecord> LockedRecord::Open(const std::string& path, bool forWriting, std::string* error,
                                               Failure* failure, int lockWaitMs) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (failure) *failure = errno == ENOENT ? Failure::Missing : Failure::Other;
        if (error) *error = ErrnoText("open folder");
        return std::nullopt;
    }
    auto record = Open(dirFd, name, forWriting, error, failure, lockWaitMs);
    if (!record) {
        ::close(dirFd);
        return std::nullopt;
    }
    record->ownsDir_ = true;
    return record;
}

bool LockedRecord::Gone() const {
    // While its name names this very file, the file has a link left.
    struct stat named {};
    if (::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return true;
    return named.st_dev != st_.st_dev || named.st_ino != st_.st_ino;
}

std::optional<RecordTail> LockedRecord::Tail(std::string* error) const {
    std::array<std::uint8_t, kRecordTailSize> block{};
    off_t offset = 0;
    if (!ReadBlockBefore(fd_, st_.st_size, block, offset, error)) return std::nullopt;
    auto tail = ParseRecordTail(std::span<const std::uint8_t>(block));
    if (!tail && error) *error = "no trailer";
    return tail;
}

namespace {

// The last block of an open record, checked to be its trailer; `gone` says
// the record was deleted meanwhile.
bool TrailerToPatch(int fd, bool gone, std::array<std::uint8_t, kRecordTailSize>& block, off_t& offset,
                    std::string* error) {
    if (gone) {
        if (error) *error = "the record was deleted";
        return false;
    }
    if (!ReadLastBlock(fd, block, offset, error)) return false;
    if (!HasTrailerMarker(block)) {
        if (error) *error = "no trailer";
        return false;
    }
    return true;
}

// Writes `bytes` at `offset` and syncs them.
bool WriteSynced(int fd, std::string_view bytes, off_t offset, std::string* error) {
    if (!PWriteAll(fd, bytes.data(), bytes.size(), offset) || ::fsync(fd) != 0) {
        if (error) *error = ErrnoText("write");
        return false;
    }
    return true;
}

}  // namespace

bool LockedRecord::SetKeepMark(bool keep, std::string* error) {
    std::array<std::uint8_t, kRecordTailSize> block{};
    off_t offset = 0;
    if (!TrailerToPatch(fd_, Gone(), block, offset, error)) return false;
    const char mark = keep ? kTailKept : kTailDeletable;
    return WriteSynced(fd_, std::string_view(&mark, 1), offset, error);
}

bool LockedRecord::SetComment(std::string_view comment, std::string* error) {
    std::array<std::uint8_t, kRecordTailSize> block{};
    off_t offset = 0;
    if (!TrailerToPatch(fd_, Gone(), block, offset, error)) return false;
    // The slot of the layout the readers see in this trailer.
    std::size_t at = 43, width = kTailCommentWidth;
    switch (DetectTailLayout(block)) {
        case TailLayout::Older: at = 100, width = 100; break;
        case TailLayout::Middle: at = 107, width = 93; break;
        case TailLayout::Current: break;
    }
    return WriteSynced(fd_, FixedWidth(Cp1251Value(comment), width), offset + static_cast<off_t>(at), error);
}

int LockedRecord::Unlink(const UnlinkAtFunction& unlinkAt) {
    if (Gone()) return ENOENT;
    return unlinkAt ? unlinkAt(dirFd_, name_) : UnlinkAtErrno(dirFd_, name_);
}

RemoveResult RemoveIfAutoDeletable(int dirFd, const std::string& name, const RemoveOptions& options) {
    RemoveResult r;
    auto failure = LockedRecord::Failure::None;
    auto record = LockedRecord::Open(dirFd, name, false, &r.error, &failure, options.lockWaitMs);
    if (!record) {
        if (failure == LockedRecord::Failure::NotRegular)
            r.outcome = RemoveOutcome::NotRecord;
        else if (failure == LockedRecord::Failure::Missing)
            r.outcome = RemoveOutcome::Gone;
        return r;
    }
    r.size = record->Size();
    if (options.leave && options.leave(record->Stat())) {
        r.outcome = RemoveOutcome::Left;
        return r;
    }
    const auto tail = record->Tail();
    if (!tail) {
        r.outcome = RemoveOutcome::NotRecord;
        return r;
    }
    if (!tail->AutoDeletable()) {
        r.outcome = RemoveOutcome::Kept;
        return r;
    }
    const int err = record->Unlink(options.unlinkAt);
    if (err == 0) {
        r.outcome = RemoveOutcome::Removed;
    } else if (err == ENOENT) {
        r.outcome = RemoveOutcome::Gone;
    } else {
        r.error = std::string("unlink: ") + std::strerror(err);
    }
    return r;
}

bool PatchKeepMark(const std::string& path, bool keep, std::string* error) {
    auto record = LockedRecord::Open(path, true, error);
    return record && record->SetKeepMark(keep, error);
}

bool PatchComment(const std::string& path, std::string_view comment, std::string* error) {
    auto record = LockedRecord::Open(path, true, error);
    return record && record->SetComment(comment, error);
}

}  // namespace shared
