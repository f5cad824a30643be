#include "server/PushSenders.h"

#include <algorithm>
#include <chrono>

#include "shared/ConsoleProtocol.h"

namespace server {

namespace {
// A connect is tried in slices of this length, so a stop never waits for a
// whole connect time-out.
constexpr int kConnectSliceMs = 250;
}  // namespace

PushMessage MakePush(std::string bytes) {
    const auto* row = bytes.empty() ? nullptr : shared::console::FindPush(bytes[0]);
    const bool ack = row && row->ack == shared::console::Ack::OneByte;
    return {std::move(bytes), ack};
}

struct PushSenders::Sender {
    explicit Sender(std::string h) : host(std::move(h)) {}
    const std::string host;
    std::mutex m;
    std::condition_variable_any cv;
    std::deque<PushMessage> queue;         // guarded by m
    int failures = 0;                      // failed deliveries in a row; guarded by m
    std::uint32_t backoffMs = 0;           // 0: none; guarded by m
    std::uint32_t backoffFrom = 0;         // tick of its start; guarded by m
    PushSenderStats stats;                 // guarded by m
    platform::net::TcpStream* current = nullptr;  // the connection under way; guarded by m
    platform::Worker worker;
};

PushSenders::PushSenders(platform::Clock& clock) : clock_(clock) {}
PushSenders::~PushSenders() { Stop(); }

void PushSenders::Pass(const Consoles& consoles, const Builder& build) {
    std::lock_guard pass(passLock_);
    for (const auto& console : consoles())
        if (auto message = build(console)) Enqueue(console.host, std::move(*message));
}

void PushSenders::Pass(const Consoles& consoles, const PushMessage& message) {
    Pass(consoles, [&](const shared::ConsoleEntry&) { return std::optional<PushMessage>(message); });
}

void PushSenders::Enqueue(const std::string& host, PushMessage message) {
    std::lock_guard lock(sendersLock_);
    if (stopped_) return;
    auto& slot = senders_[host];
    if (!slot) {
        slot = std::make_unique<Sender>(host);
        Sender* s = slot.get();
        s->worker.Start("PushSender", [this, s](std::stop_token st) { Run(*s, st); });
    }
    Sender& s = *slot;
    std::lock_guard sl(s.m);
    if (s.backoffMs && platform::TickDiff(clock_.TickMs(), s.backoffFrom) < s.backoffMs) {
        ++s.stats.dropped;
        return;
    }
    if (s.queue.size() >= settings_.queueLimit) {
        s.queue.pop_front();
        ++s.stats.dropped;
    }
    s.queue.push_back(std::move(message));
    s.cv.notify_one();
}

void PushSenders::Run(Sender& s, std::stop_token stop) {
    for (;;) {
        PushMessage m;
        {
            std::unique_lock lock(s.m);
            if (!s.cv.wait(lock, stop, [&] { return !s.queue.empty(); })) return;
            m = std::move(s.queue.front());
            s.queue.pop_front();
        }
        const bool ok = Deliver(s, m, stop);
        std::lock_guard lock(s.m);
        if (ok) {
            ++s.stats.delivered;
            s.failures = 0;
            s.backoffMs = 0;
            continue;
        }
        if (stop.stop_requested()) return;
        ++s.stats.failed;
        if (++s.failures < settings_.failuresBeforeBackoff) continue;
        s.backoffMs = s.backoffMs ? std::min(s.backoffMs * 2, settings_.backoffMaxMs) : settings_.backoffFirstMs;
        s.backoffFrom = clock_.TickMs();
        s.stats.dropped += s.queue.size();
        s.queue.clear();
    }
}

bool PushSenders::Deliver(Sender& s, const PushMessage& m, std::stop_token stop) {
    // Network time, not the hub's clock: the time-outs are the socket's own.
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + std::chrono::milliseconds(settings_.connectTimeoutMs);
    std::optional<platform::net::TcpStream> stream;
    while (!stream && !stop.stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
        if (left <= 0) break;
        const int slice = static_cast<int>(std::min<long long>(kConnectSliceMs, left));
        const auto began = Steady::now();
        stream = platform::net::TcpStream::Connect(s.host, settings_.port, slice);
        // A refused or unreachable console fails at once: no point in knocking again.
        if (!stream && Steady::now() - began < std::chrono::milliseconds(slice / 2)) break;
    }
    if (!stream) return false;
    {
        std::lock_guard lock(s.m);
        if (stop.stop_requested()) return false;
        s.current = &*stream;
    }
    stream->SetWriteTimeout(settings_.sendTimeoutMs);
    stream->SetReadTimeout(settings_.ackTimeoutMs);
    bool ok = stream->WriteAll(m.bytes);
    if (ok && m.ack) {
        char answer = 0;
        ok = stream->ReadExact(&answer, 1);
    }
    {
        std::lock_guard lock(s.m);
        s.current = nullptr;
    }
    stream->Shutdown();
    stream->Close();
    return ok;
}

void PushSenders::LoggedIn(const std::string& host) {
    std::lock_guard lock(sendersLock_);
    const auto it = senders_.find(host);
    if (it == senders_.end()) return;
    std::lock_guard sl(it->second->m);
    it->second->failures = 0;
    it->second->backoffMs = 0;
}

void PushSenders::Forget(const std::string& host) {
    std::unique_ptr<Sender> gone;
    {
        std::lock_guard pass(passLock_);
        std::lock_guard lock(sendersLock_);
        const auto it = senders_.find(host);
        if (it == senders_.end()) return;
        gone = std::move(it->second);
        senders_.erase(it);
    }
    gone->worker.RequestStop();
    {
        std::lock_guard sl(gone->m);
        if (gone->current) gone->current->Shutdown();
    }
    gone->worker.Stop();
}

void PushSenders::Stop() {
    std::map<std::string, std::unique_ptr<Sender>> all;
    {
        std::lock_guard pass(passLock_);
        std::lock_guard lock(sendersLock_);
        stopped_ = true;
        all.swap(senders_);
    }
    for (auto& [host, s] : all) {
        s->worker.RequestStop();
        std::lock_guard sl(s->m);
        if (s->current) s->current->Shutdown();
    }
    for (auto& [host, s] : all) s->worker.Stop();
}

PushSenderStats PushSenders::Stats(const std::string& host) {
    std::lock_guard lock(sendersLock_);
    const auto it = senders_.find(host);
    if (it == senders_.end()) return {};
    std::lock_guard sl(it->second->m);
    auto stats = it->second->stats;
    stats.queued = it->second->queue.size();
    stats.backingOff = it->second->backoffMs &&
                       platform::TickDiff(clock_.TickMs(), it->second->backoffFrom) < it->second->backoffMs;
    return stats;
}

}  // namespace server
