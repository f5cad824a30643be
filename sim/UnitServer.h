// The unit simulator: serves simulated USB units to SimUsbLibrary over the
// Unix socket <folder>/units.sock, with the read semantics of real units
// (a read returns when its size has arrived or its time-out has passed),
// plugging, unplugging, port disabling and injected faults, and records what
// the service does to the units in <folder>/record.log (format in
// sim/README.md).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <array>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Worker.h"
#include "sim/Timeline.h"
#include "sim/UnitStream.h"

namespace sim {

class UnitServer {
  public:
    explicit UnitServer(std::string folder);
    ~UnitServer();
    UnitServer(const UnitServer&) = delete;
    UnitServer& operator=(const UnitServer&) = delete;

    // Listens on the socket (replacing a stale one) and serves until Stop.
    bool Start(std::string* error = nullptr);
    void Stop();

    const std::string& Folder() const { return folder_; }
    std::string RecordPath() const { return folder_ + "/record.log"; }

    // The unit operations of the scripts. False (with `error`) for a serial
    // that no unit step declared, or a unit that is plugged already when it
    // is declared again.
    bool AddUnit(const UnitSpec& unitSpec, std::string* error = nullptr);
    bool Plug(const std::string& serial, std::string* error = nullptr);
    bool Unplug(const std::string& serial, std::string* error = nullptr);
    bool Inject(const std::string& serial, const Fault& fault, std::string* error = nullptr);
    bool Say(const std::string& serial, const std::vector<std::string>& words, std::string* error = nullptr);

    // Runs the steps in order until the end, an exit step or `stop`. False
    // with "line N: why" in `error` when a step fails or a wait times out.
    // `exited` tells that an exit step was reached.
    bool Run(const Timeline& timeline, std::stop_token stop, std::string* error = nullptr,
             bool* exited = nullptr);

    // What the record holds so far, one line each.
    std::vector<std::string> RecordLines() const;

    // The configuration block and MAC of a unit with an exchange (nullopt
    // for others), as the unit holds them now.
    struct UnitConfig {
        std::array<std::uint8_t, 6> mac;
        std::array<std::uint8_t, 26> block;
        int queries, adopted;
        std::vector<std::uint8_t> kvoBlock;  // a KVO unit's parameter block (245 bytes)
    };
    std::optional<UnitConfig> ConfigOf(const std::string& serial) const;
    // What the unit's stream kept of the bytes it was sent (UnitStream::Kept).
    std::vector<std::uint8_t> KeptOf(const std::string& serial, int channel) const;

  private:
    struct Unit;
    struct Session;
    using Steady = std::chrono::steady_clock;

    void AcceptLoop(std::stop_token st);
    void Serve(int fd, std::stop_token st);
    std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& request,
                                     std::unique_ptr<Session>& session);
    std::vector<std::uint8_t> Read(Session& s, std::uint32_t size, std::uint32_t timeoutMs, std::uint32_t block = 0,
                                   std::uint32_t most = 0);
    void EndSession(std::unique_ptr<Session>& session, const char* why);
    bool Gone(const Session& s) const;
    Unit* Known(const std::string& serial, std::string* error);
    // Counts what the unit sent since the session last looked (the lock held).
    void Refill(Session& s, Unit& u, std::uint32_t readSize = 0);
    // The next `n` bytes the unit sends: its stream with its answers placed in it.
    void Take(Unit& u, std::size_t n, std::vector<std::uint8_t>& out);
    void Record(const std::string& serial, const std::string& event);
    // Waits (the lock held) until `done` or `ms` pass or stop; true when done.
    template <class Pred>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t ms, std::stop_token st, Pred done);

    const std::string folder_;
    const Steady::time_point born_ = Steady::now();
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    std::map<std::string, std::unique_ptr<Unit>> units_;
    std::vector<std::string> plugOrder_;  // serials of the plugged units, the device list's order
    std::vector<std::string> record_;
    int recordFd_ = -1;
    std::stop_source stop_;
    platform::Worker acceptor_;
    platform::WorkerRegistry connections_;
};

}  // namespace sim
