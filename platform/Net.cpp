#include "platform/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "shared/FixedField.h"

namespace platform::net {

namespace {

bool ToAddress(const std::string& host, std::uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (host.empty()) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

std::string Dotted(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return {};
    return buf;
}

std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TcpStream::TcpStream(TcpStream&& o) noexcept
    : fd_(o.fd_), readTimeoutMs_(o.readTimeoutMs_), writeTimeoutMs_(o.writeTimeoutMs_) {
    o.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        readTimeoutMs_ = o.readTimeoutMs_;
        writeTimeoutMs_ = o.writeTimeoutMs_;
        o.fd_ = -1;
    }
    return *this;
}

std::optional<TcpStream> TcpStream::Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                                            const std::string& bindAddress, std::string* error) {
    sockaddr_in to{};
    if (!ToAddress(host, port, to) || host.empty()) {
        if (error) *error = "not an IPv4 address: " + host;
        return std::nullopt;
    }
    TcpStream s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) {
        if (error) *error = Why("socket");
        return std::nullopt;
    }
    if (!bindAddress.empty()) {
        sockaddr_in local{};
        if (!ToAddress(bindAddress, 0, local) ||
            ::bind(s.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            if (error) *error = Why(("bind " + bindAddress).c_str());
            return std::nullopt;
        }
    }
    if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            if (error) *error = Why("connect");
            return std::nullopt;
        }
        if (!s.WaitFor(POLLOUT, timeoutMs)) {
            if (error) *error = "connect: no answer in time";
            return std::nullopt;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            errno = soError;
            if (error) *error = Why("connect");
            return std::nullopt;
        }
    }
    const int one = 1;
    ::setsockopt(s.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool TcpStream::WaitFor(short events, int timeoutMs) {
    pollfd p{fd_, events, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        const int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        return true;  // ready, or an error/hang-up the next call reports
    }
}

long TcpStream::ReadSome(void* data, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!WaitFor(POLLIN, readTimeoutMs_)) return -1;
    }
}

bool TcpStream::ReadExact(void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const long n = ReadSome(p + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpStream::ReadToEnd(std::string& out, std::size_t limit) {
    char buf[16384];
    for (;;) {
        const long n = ReadSome(buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) return false;
        if (out.size() + static_cast<std::size_t>(n) > limit) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool TcpStream::WriteAll(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd_, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, writeTimeoutMs_)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool TcpStream::SendFile(const std::string& path, std::uint64_t offset) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat st{};
    bool ok = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
    off_t at = static_cast<off_t>(offset);
    while (ok && at < st.st_size) {
        const ssize_t n = ::sendfile(fd_, file, &at, static_cast<std::size_t>(st.st_size - at));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ok = WaitFor(POLLOUT, writeTimeoutMs_);
            continue;
        }
        ok = n == 0 && at >= st.st_size;  // a file that shrank ends the send
        break;
    }
    ::close(file);
    return ok;
}

bool TcpStream::WriteField(std::string_view utf8, std::size_t width) {
    return WriteAll(shared::TextToField(utf8, width));
}

std::optional<std::string> TcpStream::ReadField(std::size_t width) {
    std::string bytes(width, '\0');
    if (!ReadExact(bytes.data(), width)) return std::nullopt;
    return shared::FieldToText(bytes);
}

std::string TcpStream::PeerAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return {};
    return Dotted(a);
}

std::uint16_t TcpStream::PeerPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::string TcpStream::LocalAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return {};
    return Dotted(a);
}

void TcpStream::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(const std::string& address, std::uint16_t port, int backlog, std::string* error) {
    Close();
    sockaddr_in a{};
    if (!ToAddress(address == "0.0.0.0" ? std::string() : address, port, a)) {
        if (error) *error = "not an IPv4 address: " + address;
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0 || wake_ < 0) {
        if (error) *error = Why("socket");
        Close();
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, backlog) != 0) {
        if (error) *error = Why(("listen " + address + ":" + std::to_string(port)).c_str());
        Close();
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    shut_ = false;
    return true;
}

std::optional<TcpStream> TcpListener::Accept(int timeoutMs) {
    if (fd_ < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!shut_) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return TcpStream(c);
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors and the like: wait a little instead of spinning.
            pollfd w{wake_, POLLIN, 0};
            ::poll(&w, 1, 50);
            return std::nullopt;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            wait = static_cast<int>(left.count());
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(p, 2, wait);
        if (n == 0) return std::nullopt;
        if (n < 0 && errno != EINTR) return std::nullopt;
    }
    return std::nullopt;
}

void TcpListener::Shutdown() {
    shut_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void TcpListener::Close() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    fd_ = wake_ = -1;
}

bool UdpSocket::Open(std::string* error) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 && error) *error = std::strerror(errno);
    return fd_ >= 0;
}

bool UdpSocket::Bind(std::uint16_t port, std::string* error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

std::uint16_t UdpSocket::Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool UdpSocket::SendTo(const std::string& host, std::uint16_t port, const void* data, std::size_t size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    return ::sendto(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(size);
}

bool UdpSocket::Receive(std::string& out, std::size_t most, int timeoutMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    out.resize(most);
    const ssize_t n = ::recv(fd_, out.data(), most, MSG_DONTWAIT);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

void UdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform::net
