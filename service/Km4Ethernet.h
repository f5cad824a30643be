// KM4 units that send over Ethernet: the unit's KM4 object, fed by the frame
// dispatch, and its announcement sender SendWavToKM4, which sends each
// packet to the unit over UDP (local port 5521, the unit's port 5522) and
// takes the next one only after the capture has seen traffic towards the
// unit (Acknowledge), or when nothing was sent for a while.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/Worker.h"
#include "service/GetKMThread.h"
#include "service/KM4.h"

namespace service {

class TForm1;

class SendWavToKM4 {
  public:
    // `guard` is the hub's senderListMutex: IsFree, Queue, Acknowledge and
    // SetAddress are called while it is held, and the send loop copies the
    // packet under it.
    SendWavToKM4(std::mutex& guard, std::string unitAddress, std::uint16_t localPort, std::uint16_t remotePort);
    ~SendWavToKM4();
    SendWavToKM4(const SendWavToKM4&) = delete;
    SendWavToKM4& operator=(const SendWavToKM4&) = delete;

    void Start();
    void Stop();

    // ---- guard held
    bool IsFree() const { return pending_ == 0; }
    void Queue(std::span<const std::uint8_t> packet);
    void Acknowledge() {
        if (pending_ > 0) --pending_;
    }
    const std::string& UnitAddress() const { return unitAddress_; }
    // Packets handed to the network so far (any thread).
    std::uint64_t PacketsSent() const { return sent_; }
    void SetAddress(std::string address) { unitAddress_ = std::move(address); }

  private:
    void Execute(std::stop_token stop);

    std::mutex& guard_;
    std::string unitAddress_;
    const std::uint16_t localPort_, remotePort_;
    int pending_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    bool signalled_ = false;  // the auto-reset send event
    std::condition_variable_any sendEvent_;
    std::array<std::uint8_t, KM4::kUdpPacket> outPacket_{};
    platform::Worker worker_;
};

// The KM4 object of a unit that sends over Ethernet, with its files and its
// sender. The frame dispatch feeds it; the presence pass and the stop finish
// and flush its calls.
class Km4EthUnit final : public AnnouncementOut {
  public:
    Km4EthUnit(TForm1& hub, std::string serial, SendWavToKM4& sender);

    // One 160-byte block of the unit's data, then one announcement step.
    void Feed(std::span<const std::uint8_t> block);
    void FlushAll();
    void FinishCalls();

    bool Free() override;
    void Send(std::span<const std::uint8_t> packet) override;

    SendWavToKM4& Sender() { return sender_; }

    const std::string serial;
    // Set while a USB reader of this unit records its own stream (mode not
    // 2): one recorder per unit, so this object then drops its input.
    std::atomic<bool> usbRecords{false};

  private:
    TForm1& hub_;
    SendWavToKM4& sender_;
    std::mutex m_;
    KmUnitFiles io_;
    KM4 unit_;
};

}  // namespace service
