// TCP for the console protocol: a listener and a stream with bounded waits.
// Every read and write waits at most its time-out (0: no limit), a write
// never raises SIGPIPE, and Shutdown() may be called from another thread to
// wake a blocked Accept, read or write at once (the descriptor stays open
// until its owner closes it, so no other thread ever uses a reused number).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

class TcpStream {
  public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream() { Close(); }
    TcpStream(TcpStream&& o) noexcept;
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to host:port (IPv4 dotted text) within `timeoutMs`; with a
    // `bindAddress` the local end is bound to it first (127.0.0.N lets one
    // machine play many consoles). nullopt on failure, `error` says why.
    static std::optional<TcpStream> Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                                            const std::string& bindAddress = {}, std::string* error = nullptr);

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
    void SetWriteTimeout(int ms) { writeTimeoutMs_ = ms; }

    // Exactly `size` bytes, each wait bounded by the read time-out; false on
    // a time-out, an error or the peer's close before all arrived.
    bool ReadExact(void* data, std::size_t size);
    // Whatever arrives, up to `size` bytes: 0 at the peer's close, -1 on an
    // error or a time-out.
    long ReadSome(void* data, std::size_t size);
    // Everything until the peer closes, at most `limit` bytes (false beyond
    // that, on an error or on a time-out).
    bool ReadToEnd(std::string& out, std::size_t limit);
    bool WriteAll(const void* data, std::size_t size);
    bool WriteAll(std::string_view bytes) { return WriteAll(bytes.data(), bytes.size()); }
    // Sends the file's bytes from `offset` to its end (sendfile); false when
    // it cannot be opened or the connection fails.
    bool SendFile(const std::string& path, std::uint64_t offset = 0);

    // Fixed fields (shared/FixedField.h) over the stream.
    bool WriteField(std::string_view utf8, std::size_t width);
    std::optional<std::string> ReadField(std::size_t width);

    // The remote and local IPv4 addresses as dotted text (empty when
    // unknown) and ports.
    std::string PeerAddress() const;
    std::uint16_t PeerPort() const;
    std::string LocalAddress() const;

    // Ends both directions; safe from another thread.
    void Shutdown();
    void Close();

  private:
    bool WaitFor(short events, int timeoutMs);
    int fd_ = -1;
    int readTimeoutMs_ = 0;
    int writeTimeoutMs_ = 0;
};

class TcpListener {
  public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on address:port (empty or "0.0.0.0": every local IPv4
    // address; port 0: a free port, see Port()).
    bool Listen(const std::string& address, std::uint16_t port, int backlog = 128, std::string* error = nullptr);
    std::uint16_t Port() const { return port_; }

    // The next connection, waiting at most `timeoutMs` (negative: no limit);
    // nullopt on a time-out, an error, or once Shutdown() was called.
    std::optional<TcpStream> Accept(int timeoutMs);
    // Wakes every Accept for good; safe from another thread.
    void Shutdown();
    void Close();

  private:
    int fd_ = -1;
    int wake_ = -1;  // eventfd
    std::atomic<bool> shut_{false};
    std::uint16_t port_ = 0;
};

// UDP: one socket bound to a local IPv4 port, sending datagrams to a
// dotted-text address and receiving with a bounded wait.
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket; false when it cannot be made.
    bool Open(std::string* error = nullptr);
    // Binds to local `port` on every address (0: a free port); false when
    // that fails (the socket still sends, from a port the system picks).
    bool Bind(std::uint16_t port, std::string* error = nullptr);
    std::uint16_t Port() const;
    bool SendTo(const std::string& host, std::uint16_t port, const void* data, std::size_t size);
    // One datagram into `out` (cut at `most` bytes), waiting at most
    // `timeoutMs`; false on a time-out or an error.
    bool Receive(std::string& out, std::size_t most, int timeoutMs);
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace platform::net
