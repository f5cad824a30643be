#include "platform/PacketSource.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t TimestampUs(const pcap_pkthdr& h) {
    return static_cast<std::int64_t>(h.ts.tv_sec) * 1000000 + h.ts.tv_usec;
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// A live adapter, non-blocking, waited for with poll on its descriptor and an
// eventfd that a stop request writes.
class LiveSource final : public PacketSource {
  public:
    LiveSource(pcap_t* p, std::string name, int wake) : p_(p), name_(std::move(name)), wake_(wake) {}
    ~LiveSource() override {
        pcap_close(p_);
        ::close(wake_);
    }

    NextResult Next(CapturedFrame& frame, std::chrono::milliseconds timeout, std::stop_token stop) override {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::stop_callback onStop(stop, [this] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        });
        for (;;) {
            if (stop.stop_requested()) return Drained(NextResult::kStopped);
            pcap_pkthdr* h = nullptr;
            const u_char* data = nullptr;
            const int r = pcap_next_ex(p_, &h, &data);
            if (r == 1) {
                frame.bytes = {data, h->caplen};
                frame.wireLength = h->len;
                frame.timestampUs = TimestampUs(*h);
                return NextResult::kFrame;
            }
            if (r < 0) {
                error_ = pcap_geterr(p_);
                return NextResult::kError;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return NextResult::kTimeout;
            pollfd fds[2] = {{pcap_get_selectable_fd(p_), POLLIN, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
            if (n < 0 && errno != EINTR) {
                error_ = std::string("poll: ") + std::strerror(errno);
                return NextResult::kError;
            }
        }
    }

    bool Send(std::span<const std::uint8_t> frame) override {
        const int n = pcap_inject(p_, frame.data(), frame.size());
        if (n == static_cast<int>(frame.size())) return true;
        error_ = n < 0 ? std::string(pcap_geterr(p_)) : "short send";
        return false;
    }

    std::string Error() const override { return error_; }
    std::string Name() const override { return name_; }
    std::uint64_t Dropped() const override {
        pcap_stat st{};
        if (pcap_stats(p_, &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.ps_drop) + st.ps_ifdrop;
    }

  private:
    NextResult Drained(NextResult r) {
        std::uint64_t v;
        [[maybe_unused]] const auto n = ::read(wake_, &v, sizeof v);  // non-blocking: empty or one count
        return r;
    }

    pcap_t* p_;
    std::string name_;
    int wake_;
    std::string error_;
};

// A capture file; frames are paced by their timestamps when a speed is set.
class FileSource final : public PacketSource {
  public:
    FileSource(pcap_t* p, std::string path, FileOptions options) : p_(p), path_(std::move(path)), options_(std::move(options)) {}
    ~FileSource() override {
        if (dump_) pcap_dump_close(dump_);
        if (dead_) pcap_close(dead_);
        pcap_close(p_);
    }

    NextResult Next(CapturedFrame& frame, std::chrono::milliseconds timeout, std::stop_token stop) override {
        if (stop.stop_requested()) return NextResult::kStopped;
        if (!pending_) {
            pcap_pkthdr* h = nullptr;
            const u_char* data = nullptr;
            const int r = pcap_next_ex(p_, &h, &data);
            if (r == -2) return NextResult::kEnd;
            if (r != 1) {
                error_ = r < 0 ? std::string(pcap_geterr(p_)) : "no frame";
                return NextResult::kError;
            }
            held_.assign(data, data + h->caplen);
            heldWire_ = h->len;
            heldTs_ = TimestampUs(*h);
            pending_ = true;
        }
        if (options_.speed > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!started_) {
                started_ = true;
                baseSteady_ = now;
                baseTs_ = heldTs_;
            }
            const auto due = baseSteady_ + std::chrono::microseconds(static_cast<std::int64_t>(
                                               static_cast<double>(std::max<std::int64_t>(0, heldTs_ - baseTs_)) / options_.speed));
            if (due > now) {
                const auto until = std::min(due, now + timeout);
                std::unique_lock lock(m_);
                cv_.wait_until(lock, stop, until, [] { return false; });
                if (stop.stop_requested()) return NextResult::kStopped;
                if (std::chrono::steady_clock::now() < due) return NextResult::kTimeout;
            }
        }
        pending_ = false;
        frame.bytes = held_;
        frame.wireLength = heldWire_;
        frame.timestampUs = heldTs_;
        return NextResult::kFrame;
    }

    bool Send(std::span<const std::uint8_t> frame) override {
        if (options_.sendDump.empty()) return true;
        if (!dump_) {
            dead_ = pcap_open_dead(DLT_EN10MB, 65536);
            dump_ = dead_ ? pcap_dump_open(dead_, options_.sendDump.c_str()) : nullptr;
            if (!dump_) {
                error_ = dead_ ? pcap_geterr(dead_) : "pcap_open_dead";
                return false;
            }
        }
        pcap_pkthdr h{};
        const auto us = NowUs();
        h.ts.tv_sec = us / 1000000;
        h.ts.tv_usec = us % 1000000;
        h.caplen = h.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char*>(dump_), &h, frame.data());
        pcap_dump_flush(dump_);
        return true;
    }

    std::string Error() const override { return error_; }
    std::string Name() const override { return path_; }

  private:
    pcap_t* p_;
    std::string path_;
    FileOptions options_;
    std::string error_;
    std::vector<std::uint8_t> held_;
    std::uint32_t heldWire_ = 0;
    std::int64_t heldTs_ = 0;
    bool pending_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point baseSteady_;
    std::int64_t baseTs_ = 0;
    std::mutex m_;
    std::condition_variable_any cv_;
    pcap_t* dead_ = nullptr;
    pcap_dumper_t* dump_ = nullptr;
};

// Creates and activates a capture; nullptr with libpcap's text on failure.
pcap_t* Activate(const std::string& name, const LiveOptions& o, std::string* error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(name.c_str(), errbuf);
    if (!p) {
        SetError(error, errbuf);
        return nullptr;
    }
    pcap_set_snaplen(p, o.snapshotLength);
    pcap_set_promisc(p, o.promiscuous ? 1 : 0);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, o.bufferBytes);
    pcap_set_timeout(p, 100);
    const int r = pcap_activate(p);
    if (r < 0) {
        SetError(error, std::string(pcap_statustostr(r)) + ": " + pcap_geterr(p));
        pcap_close(p);
        return nullptr;
    }
    return p;
}

}  // namespace

std::optional<std::vector<Adapter>> ListAdapters(std::string* error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, errbuf) != 0) {
        SetError(error, errbuf);
        return std::nullopt;
    }
    std::vector<Adapter> out;
    for (pcap_if_t* d = all; d; d = d->next) {
        Adapter a;
        a.name = d->name ? d->name : "";
        a.description = d->description ? d->description : "";
        a.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        a.up = (d->flags & PCAP_IF_UP) != 0;
        out.push_back(std::move(a));
    }
    pcap_freealldevs(all);
    return out;
}

std::vector<std::string> EthernetAdapters(const std::vector<Adapter>& adapters, std::vector<std::string>* passedOver) {
    std::vector<std::string> out;
    auto skip = [&](const Adapter& a, const std::string& why) {
        if (passedOver) passedOver->push_back(a.name + ": " + why);
    };
    for (const auto& a : adapters) {
        if (a.loopback) {
            skip(a, "loopback");
            continue;
        }
        if (!a.up) {
            skip(a, "down");
            continue;
        }
        std::string error;
        LiveOptions probe;
        probe.bufferBytes = 64 * 1024;
        pcap_t* p = Activate(a.name, probe, &error);
        if (!p) {
            skip(a, error);
            continue;
        }
        const int dlt = pcap_datalink(p);
        pcap_close(p);
        if (dlt != DLT_EN10MB) {
            const char* n = pcap_datalink_val_to_name(dlt);
            skip(a, std::string("link type ") + (n ? n : std::to_string(dlt)));
            continue;
        }
        out.push_back(a.name);
    }
    return out;
}

std::unique_ptr<PacketSource> OpenLiveCapture(const std::string& adapter, const LiveOptions& options,
                                              std::string* error) {
    pcap_t* p = Activate(adapter, options, error);
    if (!p) return nullptr;
    if (pcap_datalink(p) != DLT_EN10MB) {
        SetError(error, "not an Ethernet adapter");
        pcap_close(p);
        return nullptr;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(p, 1, errbuf) != 0 || pcap_get_selectable_fd(p) < 0) {
        SetError(error, errbuf[0] ? errbuf : "no selectable descriptor");
        pcap_close(p);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        SetError(error, std::string("eventfd: ") + std::strerror(errno));
        pcap_close(p);
        return nullptr;
    }
    return std::make_unique<LiveSource>(p, adapter, wake);
}

std::unique_ptr<PacketSource> OpenCaptureFile(const std::string& path, const FileOptions& options,
                                              std::string* error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!p) {
        SetError(error, errbuf);
        return nullptr;
    }
    if (pcap_datalink(p) != DLT_EN10MB) {
        SetError(error, "the capture file is not of Ethernet frames");
        pcap_close(p);
        return nullptr;
    }
    return std::make_unique<FileSource>(p, path, options);
}

struct PcapWriter::Impl {
    pcap_t* dead = nullptr;
    pcap_dumper_t* dump = nullptr;
    ~Impl() {
        if (dump) pcap_dump_close(dump);
        if (dead) pcap_close(dead);
    }
};

std::unique_ptr<PcapWriter> PcapWriter::Create(const std::string& path, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->dead = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65536, PCAP_TSTAMP_PRECISION_MICRO);
    if (!impl->dead) {
        SetError(error, "pcap_open_dead");
        return nullptr;
    }
    impl->dump = pcap_dump_open(impl->dead, path.c_str());
    if (!impl->dump) {
        SetError(error, pcap_geterr(impl->dead));
        return nullptr;
    }
    std::unique_ptr<PcapWriter> w(new PcapWriter());
    w->impl_ = std::move(impl);
    return w;
}

PcapWriter::~PcapWriter() = default;

void PcapWriter::Write(std::span<const std::uint8_t> frame, std::int64_t timestampUs) {
    pcap_pkthdr h{};
    h.ts.tv_sec = timestampUs / 1000000;
    h.ts.tv_usec = timestampUs % 1000000;
    h.caplen = h.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(impl_->dump), &h, frame.data());
}

void PcapWriter::Flush() { pcap_dump_flush(impl_->dump); }

std::optional<CaptureChoice> ParseCaptureChoice(const char* value, std::string* error) {
    CaptureChoice c;
    if (value == nullptr || *value == '\0') return c;
    const std::string v = value;
    if (v.starts_with("if:") && v.size() > 3) {
        c.kind = CaptureChoice::Kind::kAdapter;
        c.target = v.substr(3);
        return c;
    }
    if (v.starts_with("file:") && v.size() > 5) {
        c.kind = CaptureChoice::Kind::kFile;
        c.target = v.substr(5);
        const auto at = c.target.rfind('@');
        if (at != std::string::npos && at > 0) {
            const std::string s = c.target.substr(at + 1);
            double speed = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), speed);
            if (ec == std::errc() && end == s.data() + s.size() && speed > 0) {
                c.speed = speed;
                c.target.resize(at);
            }
        }
        return c;
    }
    SetError(error, "PHONARK_CAPTURE must be empty, if:<adapter> or file:<path>[@<speed>], not \"" + v + "\"");
    return std::nullopt;
}

}  // namespace platform
