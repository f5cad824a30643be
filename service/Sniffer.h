// The Ethernet capture: the thread that picks an adapter (or the adapter or
// capture file PHONARK_CAPTURE names), hands every frame to DispatchFrame and
// sends the raw frames that configure K1O units through the same capture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/PacketSource.h"
#include "service/Signalling.h"
#include "service/VoipCalls.h"
#include "shared/EthUnit.h"

namespace service {

class TForm1;

class Sniffer {
  public:
    explicit Sniffer(TForm1& hub);
    ~Sniffer();
    Sniffer(const Sniffer&) = delete;
    Sniffer& operator=(const Sniffer&) = delete;

    // The thread body: opens the capture, dispatches until `stop`.
    void Execute(std::stop_token stop);

    // One captured frame (`frame.size()` is its captured length).
    void DispatchFrame(std::span<const std::uint8_t> frame);

    // Where raw frames go out (the open capture); nullptr: nothing is sent.
    void SetOutput(platform::PacketSource* out) { out_ = out; }

    // Where signalling and RTP go (the hub's call core unless a test
    // replaces them).
    std::function<void(SignallingProtocol, std::span<const std::uint8_t>)> signallingSink;
    std::function<void(const RtpPacket&)> rtpSink;

    // The IPv4 addresses (dotted text) of the Ethernet units of the register
    // files in `managerFolder`, read from their settings files.
    static std::vector<std::string> LoadUnitAddresses(const std::string& managerFolder);

    // A frame to a K1O unit around `payload`; false when it did not go out.
    bool SendRawUdp(std::span<const std::uint8_t> payload, const shared::MacAddress& mac,
                    const shared::Ipv4Address& ip);
    // Writes `id` into the first free record of the KVO register file.
    bool RegisterUnit(const std::string& id);

  private:
    void K1oAnnouncement(std::span<const std::uint8_t> frame);
    void K1oAnswer(std::span<const std::uint8_t> frame);
    std::optional<std::string> K1oIdOf(std::uint8_t hi, std::uint8_t lo);
    void WriteK1oFile(const std::string& id, std::span<const std::uint8_t> bytes);
    void Log(std::string_view message);
    // The capture's count of lost frames, to the journal when it closes.
    static void ReportDrops(const platform::PacketSource* source, const std::string& name);
    std::unique_ptr<platform::PacketSource> OpenCapture(std::stop_token stop, std::string& name);

    TForm1& hub_;
    platform::PacketSource* out_ = nullptr;
    std::stop_token stop_;
    RtpSource rtp_;
    std::set<int> refusedNumbers_;
};

}  // namespace service
