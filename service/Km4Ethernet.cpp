#include "service/Km4Ethernet.h"

#include <algorithm>

#include "platform/Net.h"
#include "platform/TextLog.h"
#include "service/TForm1.h"

namespace service {

SendWavToKM4::SendWavToKM4(std::mutex& guard, std::string unitAddress, std::uint16_t localPort,
                           std::uint16_t remotePort)
    : guard_(guard), unitAddress_(std::move(unitAddress)), localPort_(localPort), remotePort_(remotePort) {}

SendWavToKM4::~SendWavToKM4() { Stop(); }

void SendWavToKM4::Start() {
    worker_.Start("SendWavToKM4", [this](std::stop_token stop) { Execute(stop); });
}

void SendWavToKM4::Stop() { worker_.Stop(); }

void SendWavToKM4::Queue(std::span<const std::uint8_t> packet) {
    std::copy_n(packet.begin(), std::min(packet.size(), outPacket_.size()), outPacket_.begin());
    pending_ = 1;
    signalled_ = true;
    sendEvent_.notify_one();
}

void SendWavToKM4::Execute(std::stop_token stop) {
    platform::net::UdpSocket socket;
    std::string error;
    if (!socket.Open(&error)) {
        platform::Diag("KM4 announcements to " + unitAddress_ + ": no UDP socket: " + error);
        return;
    }
    // A second sender cannot have the port too; it sends from another one.
    socket.Bind(localPort_);
    std::array<std::uint8_t, KM4::kUdpPacket> packet{};
    std::string address;
    for (;;) {
        {
            std::unique_lock lock(guard_);
            if (!sendEvent_.wait(lock, stop, [this] { return signalled_; })) return;
            signalled_ = false;
            packet = outPacket_;  // never sent half-written
            address = unitAddress_;
        }
        // A failed send is not repeated.
        if (socket.SendTo(address, remotePort_, packet.data(), packet.size())) ++sent_;
    }
}

Km4EthUnit::Km4EthUnit(TForm1& hub, std::string s, SendWavToKM4& sender)
    : serial(std::move(s)),
      hub_(hub),
      sender_(sender),
      io_(hub, this, serial),
      unit_(serial, io_, hub.managerFolder, false, hub.announcementCounter, this) {}

void Km4EthUnit::Feed(std::span<const std::uint8_t> block) {
    if (block.size() != KM4::kBlockSize || usbRecords) return;
    std::lock_guard lock(m_);
    unit_.ProcessBlock(block);
    unit_.PlayAnnouncements();
}

void Km4EthUnit::FlushAll() {
    std::lock_guard lock(m_);
    unit_.FlushAll();
}

void Km4EthUnit::FinishCalls() {
    std::lock_guard lock(m_);
    unit_.FinishCalls();
}

bool Km4EthUnit::Free() {
    std::lock_guard lock(hub_.senderListMutex);
    return sender_.IsFree();
}

void Km4EthUnit::Send(std::span<const std::uint8_t> packet) {
    std::lock_guard lock(hub_.senderListMutex);
    sender_.Queue(packet);
}

}  // namespace service
