// Whole reads and writes on a file descriptor: the calls are repeated until
// every byte has passed (short counts and EINTR), so callers never take a
// partial transfer for a whole one.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace shared {

// A descriptor closed at the end of its scope.
struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int f) : fd(f) {}
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
};

namespace detail {
// Repeats `io(done, left)` until `size` bytes have passed; false on an error
// or an end of file before that.
template <class Io>
bool Fully(std::size_t size, Io&& io) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = io(done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace detail

inline bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return detail::Fully(size, [&](std::size_t done, std::size_t left) { return ::write(fd, p + done, left); });
}

inline bool PWriteAll(int fd, const void* data, std::size_t size, off_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return detail::Fully(size, [&](std::size_t done, std::size_t left) {
        return ::pwrite(fd, p + done, left, at + static_cast<off_t>(done));
    });
}

// Reads exactly `size` bytes; false on an error or a short file.
inline bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    return detail::Fully(size, [&](std::size_t done, std::size_t left) { return ::read(fd, p + done, left); });
}

}  // namespace shared
