// A console's push port for tests: accepts the server's pushes, records
// each one (its letter and the bytes after it) and answers as a console
// does: one byte "1" after the pushes that the protocol table acknowledges.
// The end of a push is the sender's pause (no byte for `quietMs`) or its
// close, so the receiver needs no layout of its own.
//
// Modes: Normal; Refused (nothing listens: connections are refused);
// Silent (reads, never acknowledges); BlackHole (accepts and never reads);
// SlowReader (reads one byte every `slowMs`).
#pragma once

#include <condition_variable>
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

  private:
    void Serve(platform::net::TcpStream stream, std::stop_token stop);

    Mode mode_ = Mode::Normal;
    std::uint16_t port_ = 0;
    platform::net::TcpListener listener_;
    platform::Worker acceptor_;
    platform::WorkerRegistry connections_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedPush> received_;
    std::vector<platform::net::TcpStream*> open_;
};

}  // namespace sim
