#include "shared/RecordingFile.h"

#include "shared/FdIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace shared {

RecordingFile::RecordingFile(std::string path, WavHeaderForm form, const WavFormat& format,
                             std::uint32_t maxDataSize)
    : path_(std::move(path)), form_(form), format_(format), maxDataSize_(maxDataSize) {}

RecordingFile::Result RecordingFile::Create(const std::string& path, WavHeaderForm form,
                                            const WavFormat& format, std::uint32_t placeholderDataSize,
                                            std::optional<RecordingFile>& out, std::uint32_t maxDataSize) {
    out.reset();
    const std::uint32_t bound =
        maxDataSize == 0 ? MaxWavDataSize(form) : std::min(maxDataSize, MaxWavDataSize(form));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? Result::Exists : Result::CannotOpen;
    out = RecordingFile(path, form, format, bound);
    const auto header = MakeWavHeader(form, format, placeholderDataSize);
    const bool ok = PWriteAll(fd, header.data(), header.size(), 0);
    ::close(fd);
    return ok ? Result::Ok : Result::WriteFailed;
}

RecordingFile::Result RecordingFile::Append(std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second) {
    const std::uint64_t more = first.size() + second.size();
    if (more > Room()) return Result::Full;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Result::CannotOpen;
    const auto headerSize = static_cast<off_t>(form_);
    // Audio goes after the header and the audio already written, whatever
    // the file's length says, so a failed append is overwritten by the next.
    const off_t end = headerSize + static_cast<off_t>(dataSize_);
    bool ok = PWriteAll(fd, first.data(), first.size(), end) &&
              PWriteAll(fd, second.data(), second.size(), end + static_cast<off_t>(first.size()));
    if (ok) {
        dataSize_ += static_cast<std::uint32_t>(more);
    } else {
        // What part of the audio did get written (a full disk) is cut off
        // again: the file holds exactly what its header counts.
        const int err = errno;
        (void)::ftruncate(fd, end);
        errno = err;
    }
    // The header is rewritten after the audio, so it never counts bytes that
    // are not in the file.
    const auto header = MakeWavHeader(form_, format_, dataSize_);
    ok = PWriteAll(fd, header.data(), header.size(), 0) && ok;
    ::close(fd);
    return ok ? Result::Ok : Result::WriteFailed;
}

}  // namespace shared
