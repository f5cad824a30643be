// A console's push port for tests: accepts the server's pushes, records
// each one (its letter and the bytes after it) and answers as a console
// does: one byte "1" after the pushes that the protocol table acknowledges.
// A push whose layout the protocol knows ('a', 'b', 'd', 'h', 'z') ends with
// its last field and is acknowledged at once; any other ends at the sender's
// pause (no byte for `quietMs`) or its close. A LiveAudio push ('e') is
// recorded as it streams: its body grows until the sender closes.
//
// Modes: Normal; Refused (nothing listens: connections are refused);
// Silent (reads, never acknowledges); BlackHole (accepts and never reads);
// SlowReader (reads one byte every `slowMs`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Net.h"
#include "platform/Worker.h"

namespace sim {

struct ReceivedPush {
    char letter = 0;
    std::string body;  // the bytes after the 2-byte letter field
    bool acknowledged = false;
    bool closed = true;  // LiveAudio: false while the stream runs
    std::uint32_t receivedMs = 0;  // steady milliseconds when it was whole (LiveAudio: its start)
};

class PushReceiver {
  public:
    enum class Mode { Normal, Refused, Silent, BlackHole, SlowReader };

    PushReceiver() = default;
    ~PushReceiver() { Stop(); }

    // Listens on address:port (port 0: a free port). Refused mode binds the
    // port and closes it again, so the port is known and refuses.
    bool Start(const std::string& address, std::uint16_t port, Mode mode, std::string* error = nullptr);
    void Stop();
    std::uint16_t Port() const { return port_; }

    int quietMs = 200;
    int slowMs = 20;

    std::vector<ReceivedPush> Received();
    // Waits (really, up to `ms`) until at least `n` pushes have arrived.
    bool WaitFor(std::size_t n, int ms);
    // Waits until `done(Received())` holds, up to `ms`.
    template <class Pred>
    bool WaitUntil(Pred&& done, int ms) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(received_); });
    }
    // Connections accepted so far (also in BlackHole mode, which reads none).
    int Accepted();
    // Called with each chunk of LiveAudio bytes as it arrives (before Start).
    std::function<void(const std::string&)> onAudio;

  private:
    void Serve(platform::net::TcpStream stream, std::stop_token stop);
    void StreamAudio(platform::net::TcpStream& stream, std::stop_token stop, const std::string& letter);

    Mode mode_ = Mode::Normal;
    std::uint16_t port_ = 0;
    platform::net::TcpListener listener_;
    platform::Worker acceptor_;
    platform::WorkerRegistry connections_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedPush> received_;
    std::vector<platform::net::TcpStream*> open_;
    int accepted_ = 0;
};

}  // namespace sim
