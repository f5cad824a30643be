#include "sim/PushReceiver.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "shared/ConsoleProtocol.h"

namespace sim {

bool PushReceiver::Start(const std::string& address, std::uint16_t port, Mode mode, std::string* error) {
    mode_ = mode;
    if (!listener_.Listen(address, port, 64, error)) return false;
    port_ = listener_.Port();
    if (mode == Mode::Refused) {
        listener_.Close();
        return true;
    }
    acceptor_.Start("PushReceiver", [this](std::stop_token st) {
        while (!st.stop_requested()) {
            auto s = listener_.Accept(-1);
            if (!s) continue;
            connections_.Reap();
            auto shared = std::make_shared<platform::net::TcpStream>(std::move(*s));
            connections_.Spawn("PushConn", [this, shared](std::stop_token cst) { Serve(std::move(*shared), cst); });
        }
    });
    return true;
}

void PushReceiver::Stop() {
    listener_.Shutdown();
    acceptor_.Stop();
    {
        std::lock_guard lock(m_);
        for (auto* s : open_) s->Shutdown();
    }
    connections_.StopAll();
    listener_.Close();
}

namespace {
std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
}  // namespace

void PushReceiver::Serve(platform::net::TcpStream stream, std::stop_token stop) {
    {
        std::lock_guard lock(m_);
        open_.push_back(&stream);
        ++accepted_;
    }
    std::string bytes;
    if (mode_ == Mode::BlackHole) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        stream.SetReadTimeout(mode_ == Mode::SlowReader ? slowMs * 10 + quietMs : quietMs);
        char buf[16384];
        const std::size_t chunk = mode_ == Mode::SlowReader ? 1 : sizeof buf;
        while (!stop.stop_requested()) {
            if (mode_ == Mode::SlowReader) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
            const std::size_t want = bytes.size() < shared::console::kLetterWidth
                                         ? shared::console::kLetterWidth - bytes.size()
                                         : chunk;
            const long n = stream.ReadSome(buf, std::min(want, chunk));
            if (n <= 0) break;  // closed, or the sender paused: the push ends here
            bytes.append(buf, static_cast<std::size_t>(n));
            if (bytes.size() == shared::console::kLetterWidth && bytes[0] == 'e') {
                StreamAudio(stream, stop, bytes);
                bytes.clear();
                break;
            }
            if (bytes.size() >= shared::console::kLetterWidth &&
                shared::console::PushIsWhole(bytes[0],
                                             std::string_view(bytes).substr(shared::console::kLetterWidth))) {
                break;
            }
        }
    }
    if (bytes.size() >= shared::console::kLetterWidth) {
        ReceivedPush p;
        p.letter = bytes[0];
        p.body = bytes.substr(shared::console::kLetterWidth);
        p.receivedMs = NowMs();
        const auto* row = shared::console::FindPush(p.letter);
        if (mode_ != Mode::Silent && row && row->ack == shared::console::Ack::OneByte)
            p.acknowledged = stream.WriteAll("1");
        std::lock_guard lock(m_);
        received_.push_back(std::move(p));
        cv_.notify_all();
    }
    std::lock_guard lock(m_);
    open_.erase(std::find(open_.begin(), open_.end(), &stream));
}

void PushReceiver::StreamAudio(platform::net::TcpStream& stream, std::stop_token stop, const std::string& letter) {
    std::size_t index = 0;
    {
        std::lock_guard lock(m_);
        ReceivedPush p;
        p.letter = letter[0];
        p.closed = false;
        p.receivedMs = NowMs();
        index = received_.size();
        received_.push_back(std::move(p));
        cv_.notify_all();
    }
    stream.SetReadTimeout(0);  // until the sender closes; Stop() shuts the stream
    char buf[16384];
    while (!stop.stop_requested()) {
        const long n = stream.ReadSome(buf, sizeof buf);
        if (n <= 0) break;
        const std::string piece(buf, static_cast<std::size_t>(n));
        if (onAudio) onAudio(piece);
        std::lock_guard lock(m_);
        received_[index].body += piece;
        cv_.notify_all();
    }
    std::lock_guard lock(m_);
    received_[index].closed = true;
    cv_.notify_all();
}

int PushReceiver::Accepted() {
    std::lock_guard lock(m_);
    return accepted_;
}

std::vector<ReceivedPush> PushReceiver::Received() {
    std::lock_guard lock(m_);
    return received_;
}

bool PushReceiver::WaitFor(std::size_t n, int ms) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

}  // namespace sim
