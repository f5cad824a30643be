#include "sim/UnitServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/UsbLibrary.h"
#include "platform/UsbSimProtocol.h"
#include "sim/ConfigResponder.h"

namespace sim {
namespace {

using platform::UsbStatus;
using platform::usbsim::Op;
namespace wire = platform::usbsim;

std::vector<std::uint8_t> Answer(UsbStatus status) {
    return {static_cast<std::uint8_t>(status)};
}

// Bytes of a write as the record shows them: hex, the first 64 bytes.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    if (bytes.size() > 64) out += "...";
    return out;
}

constexpr std::uint32_t kDefaultWaitMs = 60000;
// How long a read that may take further blocks waits for them once its own
// bytes have come (the latency timer of the units' USB chips).
constexpr auto kBatchLatency = std::chrono::milliseconds(16);

}  // namespace

struct UnitServer::Unit {
    UnitSpec unitSpec;
    std::unique_ptr<UnitStream> stream;
    std::unique_ptr<ConfigResponder> config;  // units with a configuration exchange
    std::deque<std::uint8_t> answer;          // answer bytes not yet read
    std::size_t answerAfter = 0;              // stream bytes the unit sends before them
    bool plugged = false;
    bool enabled = true;
    std::uint64_t generation = 0;  // moves on at unplug and disable: older sessions are gone
    bool open = false;             // a live session holds the unit
    std::deque<Fault> faults;
    Steady::time_point stallUntil{};
    int opens = 0;
    int enables = 0;
    int disables = 0;

    // The byte rate now: a stream whose pace follows its content (the analog
    // lines) gives its own, any other sends at the unit's `rate`.
    double Rate() const {
        const double own = stream->BytesPerSecond();
        return own > 0 ? own : unitSpec.rate;
    }
};

struct UnitServer::Session {
    std::string serial;
    std::uint64_t generation = 0;
    bool dead = false;  // a read error: the handle answers nothing any more
    double credit = 0;  // bytes the unit has sent that were not read yet
    Steady::time_point lastRefill = Steady::now();
};

UnitServer::UnitServer(std::string folder) : folder_(std::move(folder)) {}

UnitServer::~UnitServer() {
    Stop();
}

bool UnitServer::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!platform::MakeFolders(folder_)) return fail("cannot create " + folder_);
    const std::string path = folder_ + "/" + wire::kSocketName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return fail("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    recordFd_ = ::open(RecordPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
        return fail(path + ": " + std::strerror(errno));
    acceptor_.Start("sim-accept", [this](std::stop_token st) { AcceptLoop(st); });
    return true;
}

void UnitServer::Stop() {
    stop_.request_stop();
    {
        std::lock_guard lock(m_);
        cv_.notify_all();
    }
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
    acceptor_.Stop();
    connections_.StopAll();
    for (int* fd : {&listenFd_, &wake_[0], &wake_[1], &recordFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void UnitServer::AcceptLoop(std::stop_token st) {
    while (!st.stop_requested() && !stop_.stop_requested()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.Spawn("sim-unit", [this, fd](std::stop_token cst) {
            Serve(fd, cst);
            ::close(fd);
        });
    }
}

void UnitServer::Serve(int fd, std::stop_token st) {
    std::unique_ptr<Session> session;
    while (!st.stop_requested() && !stop_.stop_requested()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto request = wire::ReceiveMessage(fd, 5000, wake_[0]);
        if (!request || request->empty()) break;
        const auto answer = Handle(*request, session);
        if (!wire::SendMessage(fd, answer)) break;
    }
    std::lock_guard lock(m_);
    EndSession(session, "disconnected");
}

void UnitServer::EndSession(std::unique_ptr<Session>& session, const char* why) {
    if (!session) return;
    auto it = units_.find(session->serial);
    if (it != units_.end() && !Gone(*session) && !session->dead) it->second->open = false;
    if (why) Record(session->serial, why);
    session.reset();
    cv_.notify_all();
}

bool UnitServer::Gone(const Session& s) const {
    auto it = units_.find(s.serial);
    return it == units_.end() || it->second->generation != s.generation || !it->second->plugged ||
           !it->second->enabled;
}

void UnitServer::Record(const std::string& serial, const std::string& event) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - born_).count();
    std::string line = std::to_string(ms) + " " + QuoteToken(serial) + " " + event;
    if (recordFd_ >= 0) {
        const std::string out = line + "\n";
        [[maybe_unused]] auto n = ::write(recordFd_, out.data(), out.size());
    }
    record_.push_back(std::move(line));
}

std::optional<UnitServer::UnitConfig> UnitServer::ConfigOf(const std::string& serial) const {
    std::lock_guard lock(m_);
    auto it = units_.find(serial);
    if (it == units_.end() || !it->second->config) return std::nullopt;
    const auto& c = *it->second->config;
    const auto kvo = c.KvoBlock().Bytes();
    return UnitConfig{c.Mac(), c.Block().Bytes(), c.Queries(), c.Adopted(), {kvo.begin(), kvo.end()}};
}

std::vector<std::uint8_t> UnitServer::KeptOf(const std::string& serial, int channel) const {
    std::lock_guard lock(m_);
    auto it = units_.find(serial);
    if (it == units_.end() || !it->second->stream) return {};
    return it->second->stream->Kept(channel);
}

std::vector<std::string> UnitServer::RecordLines() const {
    std::lock_guard lock(m_);
    return record_;
}

std::vector<std::uint8_t> UnitServer::Handle(const std::vector<std::uint8_t>& request,
                                             std::unique_ptr<Session>& session) {
    wire::Fields f(request, 1);
    const auto op = static_cast<Op>(request[0]);
    std::unique_lock lock(m_);
    if (op == Op::List) {
        auto answer = Answer(UsbStatus::Ok);
        std::vector<const Unit*> listed;
        for (const auto& serial : plugOrder_) {
            const Unit& u = *units_.at(serial);
            if (u.enabled) listed.push_back(&u);
        }
        wire::PutU32(answer, static_cast<std::uint32_t>(listed.size()));
        for (const Unit* u : listed) {
            wire::PutU32(answer, u->open ? 1 : 0);
            wire::PutU32(answer, (static_cast<std::uint32_t>(platform::kUnitVendorId) << 16) |
                                     platform::kUnitProductId);
            wire::PutStr(answer, u->unitSpec.serial);
            wire::PutStr(answer, u->unitSpec.description);
        }
        return answer;
    }
    if (op == Op::Port) {
        const std::string serial = f.Str();
        const bool enable = f.U8() != 0;
        auto it = units_.find(serial);
        if (!f.Ok() || it == units_.end()) {
            Record(serial, std::string("port ") + (enable ? "enable" : "disable") + " refused");
            auto answer = Answer(UsbStatus::DeviceNotFound);
            wire::PutStr(answer, "no unit " + serial);
            return answer;
        }
        Unit& u = *it->second;
        if (enable) {
            u.enabled = true;
            ++u.enables;
        } else {
            if (u.enabled) ++u.generation;
            u.enabled = false;
            u.open = false;
            ++u.disables;
        }
        Record(serial, enable ? "port enable" : "port disable");
        cv_.notify_all();
        return Answer(UsbStatus::Ok);
    }
    if (op == Op::Open) {
        const std::string serial = f.Str();
        if (session) EndSession(session, "close");
        auto it = units_.find(serial);
        if (!f.Ok() || it == units_.end() || !it->second->plugged || !it->second->enabled) {
            Record(serial, "open refused (not attached)");
            return Answer(UsbStatus::DeviceNotFound);
        }
        Unit& u = *it->second;
        if (u.open) {
            Record(serial, "open refused (open already)");
            return Answer(UsbStatus::DeviceNotOpened);
        }
        u.open = true;
        ++u.opens;
        session = std::make_unique<Session>();
        session->serial = serial;
        session->generation = u.generation;
        Record(serial, "open");
        cv_.notify_all();
        return Answer(UsbStatus::Ok);
    }
    if (!session) return Answer(UsbStatus::InvalidHandle);
    Session& s = *session;
    if (op == Op::Close) {
        EndSession(session, "close");
        return Answer(UsbStatus::Ok);
    }
    if (s.dead || Gone(s)) {
        Record(s.serial, "call on a lost unit");
        return Answer(UsbStatus::IoError);
    }
    Unit& u = *units_.at(s.serial);
    switch (op) {
        case Op::SetTimeouts: {
            const auto r = f.U32();
            const auto w = f.U32();
            Record(s.serial, "timeouts " + std::to_string(r) + " " + std::to_string(w));
            break;
        }
        case Op::SetDataChars: {
            const int bits = f.U8(), stop = f.U8(), parity = f.U8();
            Record(s.serial, "data-characteristics " + std::to_string(bits) + " " + std::to_string(stop) +
                                 " " + std::to_string(parity));
            break;
        }
        case Op::SetBaudRate:
            Record(s.serial, "baud " + std::to_string(f.U32()));
            break;
        case Op::SetUsbParams: {
            const auto in = f.U32();
            const auto out = f.U32();
            Record(s.serial, "usb-parameters " + std::to_string(in) + " " + std::to_string(out));
            break;
        }
        case Op::Read: {
            const auto size = f.U32();
            const auto timeout = f.U32();
            if (!f.Ok() || size > wire::kMaxMessage - 16) return Answer(UsbStatus::InvalidParameter);
            lock.unlock();
            return Read(s, size, timeout);
        }
        case Op::ReadMany: {
            const auto size = f.U32();
            const auto timeout = f.U32();
            const auto block = f.U32();
            const auto most = f.U32();
            if (!f.Ok() || size > wire::kMaxMessage - 16 || most > wire::kMaxMessage - 16)
                return Answer(UsbStatus::InvalidParameter);
            lock.unlock();
            return Read(s, size, timeout, block, most);
        }
        case Op::Write: {
            const auto bytes = f.Blob();
            if (!f.Ok()) return Answer(UsbStatus::InvalidParameter);
            Record(s.serial, "write " + std::to_string(bytes.size()) + " " + Hex(bytes));
            u.stream->Receive(bytes);
            if (u.config) {
                Refill(s, u);
                const auto answer = u.config->Receive(bytes);
                if (u.config->SilentOnUsb()) s.credit = static_cast<double>(u.answer.size());
                if (!answer.empty()) {
                    // Behind what the unit has buffered (and any answer still unread).
                    if (u.answer.empty()) u.answerAfter = static_cast<std::size_t>(s.credit);
                    u.answer.insert(u.answer.end(), answer.begin(), answer.end());
                    s.credit += static_cast<double>(answer.size());
                    Record(s.serial, "answer " + std::to_string(answer.size()));
                    cv_.notify_all();
                }
            }
            auto answer = Answer(UsbStatus::Ok);
            wire::PutU32(answer, static_cast<std::uint32_t>(bytes.size()));
            return answer;
        }
        case Op::Reset:
            Record(s.serial, "reset");
            u.stream->Reset();
            s.credit = static_cast<double>(u.answer.size());
            u.answerAfter = 0;
            s.lastRefill = Steady::now();
            break;
        default:
            return Answer(UsbStatus::InvalidParameter);
    }
    return f.Ok() ? Answer(UsbStatus::Ok) : Answer(UsbStatus::InvalidParameter);
}

template <class Pred>
bool UnitServer::WaitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t ms, std::stop_token st,
                           Pred done) {
    const auto until = Steady::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (st.stop_requested() || stop_.stop_requested() || Steady::now() >= until) return done();
        cv_.wait_until(lock, std::min(until, Steady::now() + std::chrono::milliseconds(100)));
    }
    return true;
}

std::vector<std::uint8_t> UnitServer::Read(Session& s, std::uint32_t size, std::uint32_t timeoutMs,
                                           std::uint32_t block, std::uint32_t most) {
    std::unique_lock lock(m_);
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    auto lost = [&] {
        Record(s.serial, "read failed (unit lost)");
        return Answer(UsbStatus::IoError);
    };
    auto give = [&](std::size_t n) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(n);
        Take(*units_.at(s.serial), n, bytes);
        auto answer = Answer(UsbStatus::Ok);
        wire::PutBlob(answer, bytes.data(), bytes.size());
        return answer;
    };
    // Sleeps until the deadline unless the unit goes first.
    auto sitOut = [&] {
        while (!Gone(s) && !stop_.stop_requested() && Steady::now() < deadline)
            cv_.wait_until(lock, deadline);
        s.credit = 0;
        s.lastRefill = Steady::now();
        return !Gone(s) && !stop_.stop_requested();
    };
    if (Gone(s)) return lost();
    Unit* u = units_.at(s.serial).get();
    if (!u->faults.empty()) {
        Fault& f = u->faults.front();
        const Fault applied = f;
        if (f.kind != Fault::Kind::Stall && --f.count == 0) u->faults.pop_front();
        switch (applied.kind) {
            case Fault::Kind::ReadError:
                s.dead = true;
                u->open = false;
                Record(s.serial, "read-error");
                cv_.notify_all();
                return Answer(UsbStatus::IoError);
            case Fault::Kind::ZeroRead:
                Record(s.serial, "zero-read");
                if (!sitOut()) return lost();
                return give(0);
            case Fault::Kind::ShortRead: {
                const auto n = std::min(applied.bytes, size);
                Record(s.serial, "short-read " + std::to_string(n));
                if (!sitOut()) return lost();
                return give(n);
            }
            case Fault::Kind::Stall:
                u->faults.pop_front();
                u->stallUntil = Steady::now() + std::chrono::milliseconds(applied.ms);
                Record(s.serial, "stall " + std::to_string(applied.ms));
                break;
        }
    }
    // Whole further blocks that fit after the read's own bytes: what the
    // unit has sent already, no more.
    const std::size_t room = block > 0 && most > size ? (most - size) / block : 0;
    std::optional<Steady::time_point> batchUntil;
    for (;;) {
        const double rate = u->Rate();
        if (Gone(s)) return lost();
        if (stop_.stop_requested()) return Answer(UsbStatus::IoError);
        const auto now = Steady::now();
        // A unit that sends as fast as it is read has sent nothing ahead.
        if (rate <= 0) return give(size);
        Refill(s, *u, size);
        if (s.credit >= size) {
            const auto more =
                std::min(room, static_cast<std::size_t>((s.credit - size) / std::max<std::uint32_t>(block, 1)));
            // Like the unit's USB chip, which hands its bytes on when its
            // buffer is full or its latency timer runs out, a read that may
            // take more blocks waits a little for them.
            if (more < room) {
                if (!batchUntil) batchUntil = now + kBatchLatency;
                const auto full = now + std::chrono::microseconds(static_cast<long long>(
                                            (size + room * block - s.credit) / rate * 1e6) + 1);
                if (now < *batchUntil && now < deadline) {
                    cv_.wait_until(lock, std::min({*batchUntil, deadline, full}));
                    continue;
                }
            }
            s.credit -= static_cast<double>(size + more * block);
            return give(size + more * block);
        }
        if (now >= deadline) {
            const auto n = static_cast<std::size_t>(s.credit);
            s.credit -= static_cast<double>(n);
            return give(n);
        }
        auto ready =
            now + std::chrono::microseconds(static_cast<long long>((size - s.credit) / rate * 1e6) + 1);
        ready = std::max(ready, u->stallUntil);
        cv_.wait_until(lock, std::min(deadline, ready));
    }
}

void UnitServer::Refill(Session& s, Unit& u, std::uint32_t readSize) {
    const auto now = Steady::now();
    const double rate = u.Rate();
    // What the unit sent since the last look: none while it stalls, and in
    // Ethernet mode nothing but its answers.
    const auto from = std::max(s.lastRefill, u.stallUntil);
    const bool silent = u.config && u.config->SilentOnUsb();
    if (now > from && !silent) s.credit += rate * std::chrono::duration<double>(now - from).count();
    s.lastRefill = now;
    // The unit buffers about one second. Beyond that a unit of the overrun
    // model loses its bytes (those before an unread answer); otherwise its
    // stream waits for the reader.
    const double cap = std::max(rate, static_cast<double>(readSize)) + static_cast<double>(u.answer.size());
    if (s.credit <= cap) return;
    if (u.unitSpec.overrun) {
        auto lost = static_cast<std::size_t>(s.credit - cap);
        if (!u.answer.empty()) lost = std::min(lost, u.answerAfter);
        if (lost > 0) {
            std::vector<std::uint8_t> dropped;
            dropped.reserve(lost);
            u.stream->Produce(lost, dropped);
            if (!u.answer.empty()) u.answerAfter -= lost;
            Record(s.serial, "overrun " + std::to_string(lost));
        }
    }
    s.credit = cap;
}

void UnitServer::Take(Unit& u, std::size_t n, std::vector<std::uint8_t>& out) {
    const bool silent = u.config && u.config->SilentOnUsb();
    std::size_t left = n;
    while (left > 0) {
        if (!u.answer.empty() && u.answerAfter == 0) {
            const std::size_t k = std::min(left, u.answer.size());
            out.insert(out.end(), u.answer.begin(), u.answer.begin() + static_cast<std::ptrdiff_t>(k));
            u.answer.erase(u.answer.begin(), u.answer.begin() + static_cast<std::ptrdiff_t>(k));
            left -= k;
            continue;
        }
        if (silent) {
            // Only answers leave a unit in Ethernet mode over USB.
            if (u.answer.empty()) break;
            u.answerAfter = 0;
            continue;
        }
        const std::size_t k = u.answer.empty() ? left : std::min(left, u.answerAfter);
        u.stream->Produce(k, out);
        if (!u.answer.empty()) u.answerAfter -= k;
        left -= k;
    }
}

UnitServer::Unit* UnitServer::Known(const std::string& serial, std::string* error) {
    auto it = units_.find(serial);
    if (it != units_.end()) return it->second.get();
    if (error) *error = "no unit " + QuoteToken(serial) + " was declared";
    return nullptr;
}

bool UnitServer::AddUnit(const UnitSpec& unitSpec, std::string* error) {
    if (!IsKnownFamily(unitSpec.family)) {
        if (error) *error = "unknown family " + unitSpec.family;
        return false;
    }
    std::lock_guard lock(m_);
    auto& slot = units_[unitSpec.serial];
    if (slot && slot->plugged) {
        if (error) *error = "unit " + QuoteToken(unitSpec.serial) + " is plugged";
        return false;
    }
    if (!slot) slot = std::make_unique<Unit>();
    slot->unitSpec = unitSpec;
    slot->stream = MakeUnitStream(unitSpec);
    slot->config = IsConfigurableFamily(unitSpec.family) ? std::make_unique<ConfigResponder>(unitSpec) : nullptr;
    slot->answer.clear();
    slot->answerAfter = 0;
    return true;
}

bool UnitServer::Plug(const std::string& serial, std::string* error) {
    std::lock_guard lock(m_);
    Unit* u = Known(serial, error);
    if (!u) return false;
    if (!u->plugged) {
        u->plugged = true;
        plugOrder_.push_back(serial);
        Record(serial, "plug");
    }
    cv_.notify_all();
    return true;
}

bool UnitServer::Unplug(const std::string& serial, std::string* error) {
    std::lock_guard lock(m_);
    Unit* u = Known(serial, error);
    if (!u) return false;
    if (u->plugged) {
        u->plugged = false;
        u->open = false;
        ++u->generation;
        std::erase(plugOrder_, serial);
        Record(serial, "unplug");
    }
    cv_.notify_all();
    return true;
}

bool UnitServer::Inject(const std::string& serial, const Fault& fault, std::string* error) {
    std::lock_guard lock(m_);
    Unit* u = Known(serial, error);
    if (!u) return false;
    u->faults.push_back(fault);
    cv_.notify_all();
    return true;
}

bool UnitServer::Say(const std::string& serial, const std::vector<std::string>& words, std::string* error) {
    std::lock_guard lock(m_);
    Unit* u = Known(serial, error);
    if (u && u->config && !words.empty() && words[0] == "config") return u->config->Command(words, error);
    return u && u->stream->Command(words, error);
}

bool UnitServer::Run(const Timeline& timeline, std::stop_token stop, std::string* error, bool* exited) {
    if (exited) *exited = false;
    const auto start = Steady::now();
    std::uint32_t waitMs = kDefaultWaitMs;
    for (const Step& step : timeline.steps) {
        std::string why;
        bool ok = true;
        using K = Step::Kind;
        switch (step.kind) {
            case K::Unit:
                ok = AddUnit(step.unit, &why);
                break;
            case K::Plug:
                ok = Plug(step.serial, &why);
                break;
            case K::Unplug:
                ok = Unplug(step.serial, &why);
                break;
            case K::Fault:
                ok = Inject(step.serial, step.fault, &why);
                break;
            case K::Say:
                ok = Say(step.serial, step.words, &why);
                break;
            case K::Timeout:
                waitMs = step.ms;
                break;
            case K::Exit:
                if (exited) *exited = true;
                return true;
            case K::At:
            case K::After: {
                const auto until = step.kind == K::At ? start + std::chrono::milliseconds(step.ms)
                                                      : Steady::now() + std::chrono::milliseconds(step.ms);
                std::unique_lock lock(m_);
                while (Steady::now() < until && !stop.stop_requested() && !stop_.stop_requested())
                    cv_.wait_until(lock, std::min(until, Steady::now() + std::chrono::milliseconds(100)));
                break;
            }
            case K::WaitFile: {
                std::unique_lock lock(m_);
                ok = WaitUntil(lock, waitMs, stop, [&] { return platform::FileExists(step.path); });
                if (!ok) why = "no file " + step.path + " within " + std::to_string(waitMs) + " ms";
                break;
            }
            case K::WaitOpen:
            case K::WaitClosed:
            case K::WaitPort: {
                std::unique_lock lock(m_);
                Unit* u = Known(step.serial, &why);
                if (!u) {
                    ok = false;
                    break;
                }
                ok = WaitUntil(lock, waitMs, stop, [&] {
                    if (step.kind == K::WaitOpen) return u->opens >= static_cast<int>(step.count);
                    if (step.kind == K::WaitClosed) return !u->open;
                    return (step.enable ? u->enables : u->disables) >= static_cast<int>(step.count);
                });
                if (!ok) why = "the wait did not end within " + std::to_string(waitMs) + " ms";
                break;
            }
        }
        if (stop.stop_requested() || stop_.stop_requested()) return true;
        if (!ok) {
            const std::string message = "line " + std::to_string(step.line) + ": " + why;
            {
                std::lock_guard lock(m_);
                Record("-", "script failed: " + message);
            }
            if (error) *error = message;
            return false;
        }
    }
    std::lock_guard lock(m_);
    Record("-", "script done");
    return true;
}

}  // namespace sim
