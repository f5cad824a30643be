// Delivery of the event pushes to the registered consoles.
//
// Every console has a sender of its own: a worker thread with a bounded
// queue. A push pass only queues (it never touches the network), so a pass
// takes microseconds whatever the consoles do, and one console that cannot be
// reached never delays the others. Passes are serialised, so every console
// receives the pushes in the order of the passes.
//
// A sender takes its messages one after another; each travels on a fresh
// connection to the console's push port, with a connect time-out, a send
// time-out and, for the pushes the console acknowledges, a time-out for the
// one byte of the answer. After `failuresBeforeBackoff` failed deliveries in
// a row the sender drops its queue and takes no message for a while (5 s at
// first, doubling up to 60 s while the deliveries keep failing); a delivery
// that succeeds ends that, and so does a login from the console's address.
//
// Locks: passLock_ -> sendersLock_ -> each sender's lock; the registry's
// provider is called under passLock_ (it takes the hub's consolesLock).
// No lock is held across a connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Worker.h"
#include "shared/ConsoleListFile.h"

namespace server {

// One push, letter included, and whether the console answers it with a byte.
struct PushMessage {
    std::string bytes;
    bool ack = true;
};
// The message of `bytes`, acknowledged as the protocol table says.
PushMessage MakePush(std::string bytes);

struct PushSenderSettings {
    std::uint16_t port = 5518;
    int connectTimeoutMs = 5000;
    int sendTimeoutMs = 5000;
    int ackTimeoutMs = 4000;
    std::size_t queueLimit = 1000;  // a full queue drops its oldest message
    int failuresBeforeBackoff = 3;
    std::uint32_t backoffFirstMs = 5000;
    std::uint32_t backoffMaxMs = 60000;
};

// What a sender has done so far.
struct PushSenderStats {
    std::uint64_t delivered = 0;
    std::uint64_t failed = 0;   // deliveries that failed
    std::uint64_t dropped = 0;  // messages never tried (back-off, full queue)
    bool backingOff = false;
    std::size_t queued = 0;
};

class PushSenders {
  public:
    using Consoles = std::function<std::vector<shared::ConsoleEntry>()>;
    // The message for one console, or nullopt when it gets none.
    using Builder = std::function<std::optional<PushMessage>(const shared::ConsoleEntry&)>;

    explicit PushSenders(platform::Clock& clock);
    ~PushSenders();
    PushSenders(const PushSenders&) = delete;
    PushSenders& operator=(const PushSenders&) = delete;

    // Before the first pass.
    void Configure(const PushSenderSettings& settings) { settings_ = settings; }
    const PushSenderSettings& Settings() const { return settings_; }

    // One push pass: `build` is asked once per console of `consoles()`, in
    // registry order, and what it returns is queued on that console's sender.
    void Pass(const Consoles& consoles, const Builder& build);
    // The same message to every console.
    void Pass(const Consoles& consoles, const PushMessage& message);

    // A login from `host`: its back-off ends.
    void LoggedIn(const std::string& host);
    // A logout: its sender ends and its queue is dropped.
    void Forget(const std::string& host);
    // Ends every sender (a connection under way is cut); no pass queues after.
    void Stop();

    PushSenderStats Stats(const std::string& host);

  private:
    struct Sender;
    void Enqueue(const std::string& host, PushMessage message);
    void Run(Sender& s, std::stop_token stop);
    bool Deliver(Sender& s, const PushMessage& m, std::stop_token stop);

    platform::Clock& clock_;
    PushSenderSettings settings_;
    std::mutex passLock_;
    std::mutex sendersLock_;
    std::map<std::string, std::unique_ptr<Sender>> senders_;  // guarded by sendersLock_
    bool stopped_ = false;                                     // guarded by sendersLock_
};

}  // namespace server
