// Ethernet frames in and out, on libpcap: a live adapter (immediate
// delivery, a capture buffer of several MB, frames sent with pcap_inject) or
// a capture file, read as fast as it goes or paced by its own timestamps
// (times a speed), whose sent frames go to a pcap dump. Every wait for a
// frame is bounded and ends at once at stop, so a quiet network never holds
// the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

struct CapturedFrame {
    std::span<const std::uint8_t> bytes;  // valid until the next call on the source
    std::uint32_t wireLength = 0;         // the frame's length on the wire (bytes may be cut at the snapshot)
    std::int64_t timestampUs = 0;         // capture time, Unix microseconds
};

enum class NextResult {
    kFrame,    // one frame delivered
    kTimeout,  // none within the time given
    kStopped,  // the stop token was set
    kEnd,      // a capture file has no more frames
    kError,    // the capture failed (Error() says why)
};

class PacketSource {
  public:
    virtual ~PacketSource() = default;
    // Waits up to `timeout` for the next frame; a stop ends the wait at once.
    virtual NextResult Next(CapturedFrame& frame, std::chrono::milliseconds timeout, std::stop_token stop) = 0;
    // Sends one whole frame; false (with Error()) when it did not go out.
    virtual bool Send(std::span<const std::uint8_t> frame) = 0;
    virtual std::string Error() const = 0;
    virtual std::string Name() const = 0;
    // Frames the capture lost so far (the kernel's count for an adapter).
    virtual std::uint64_t Dropped() const { return 0; }
};

// An adapter of the machine as libpcap lists it.
struct Adapter {
    std::string name;
    std::string description;
    bool loopback = false;
    bool up = false;
};
// nullopt (with `error`) when the list cannot be had.
std::optional<std::vector<Adapter>> ListAdapters(std::string* error = nullptr);

// The adapters a capture of unit frames can use: up, not loopback, and of
// Ethernet link type (an adapter is opened briefly to learn its link type,
// so cooked, netlink, bus and monitor devices never qualify). `log`
// receives a line for each adapter passed over, with the reason.
std::vector<std::string> EthernetAdapters(const std::vector<Adapter>& adapters,
                                          std::vector<std::string>* passedOver = nullptr);

struct LiveOptions {
    bool promiscuous = false;
    int snapshotLength = 65536;
    int bufferBytes = 8 * 1024 * 1024;
};
// nullptr (with `error`, libpcap's own text) when the adapter cannot be
// opened, or is not of Ethernet link type.
std::unique_ptr<PacketSource> OpenLiveCapture(const std::string& adapter, const LiveOptions& options,
                                              std::string* error = nullptr);

struct FileOptions {
    // 0: frames as fast as they are asked for; otherwise the gaps between
    // their timestamps divided by this speed.
    double speed = 0;
    // Where sent frames are dumped (pcap); empty: they are counted and dropped.
    std::string sendDump;
};
std::unique_ptr<PacketSource> OpenCaptureFile(const std::string& path, const FileOptions& options,
                                              std::string* error = nullptr);

// Writes frames to a pcap file (Ethernet link type), for fixtures and the
// simulators' records of what they sent.
class PcapWriter {
  public:
    // nullptr (with `error`) when the file cannot be created.
    static std::unique_ptr<PcapWriter> Create(const std::string& path, std::string* error = nullptr);
    ~PcapWriter();
    void Write(std::span<const std::uint8_t> frame, std::int64_t timestampUs);
    void Flush();

  private:
    PcapWriter() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where the service captures, from the environment variable PHONARK_CAPTURE:
// unset or empty → the adapter probe; "if:<name>" → that adapter;
// "file:<path>[@<speed>]" → a capture file, paced at speed when given.
struct CaptureChoice {
    enum class Kind { kProbe, kAdapter, kFile } kind = Kind::kProbe;
    std::string target;  // adapter name or file path
    double speed = 0;
};
// nullopt (with `error`) for a value of another form.
std::optional<CaptureChoice> ParseCaptureChoice(const char* value, std::string* error = nullptr);

}  // namespace platform
