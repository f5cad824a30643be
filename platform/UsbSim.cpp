#include "platform/UsbSim.h"

#include <unistd.h>

#include <algorithm>

#include "platform/UsbSimProtocol.h"

namespace platform {
namespace {

using usbsim::Op;

// How long an answer may take beyond the read time-out before the link
// counts as broken.
constexpr int kAnswerGraceMs = 5000;
// The most one request brings into a unit's receive buffer.
constexpr std::uint32_t kReceiveBuffer = 16384;

std::vector<std::uint8_t> Request(Op op) {
    return {static_cast<std::uint8_t>(op)};
}

UsbStatus StatusOf(const std::vector<std::uint8_t>& answer) {
    return answer.empty() ? UsbStatus::IoError : static_cast<UsbStatus>(answer[0]);
}

// One request on a connection of its own (listing, port control).
std::optional<std::vector<std::uint8_t>> OneShot(const std::string& folder,
                                                 const std::vector<std::uint8_t>& request,
                                                 std::string* error) {
    const int fd = usbsim::ConnectTo(folder, error);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> answer;
    if (usbsim::SendMessage(fd, request)) answer = usbsim::ReceiveMessage(fd, kAnswerGraceMs);
    ::close(fd);
    if (!answer && error) *error = "no answer from the unit simulator";
    return answer;
}

}  // namespace

struct SimUsbLibrary::Session {
    int fd = -1;
    std::mutex m;
    std::uint32_t readTimeoutMs = 1000;
    bool broken = false;
    // What the simulator sent beyond the reads taken so far, as a driver's
    // receive buffer holds it.
    std::vector<std::uint8_t> rx;
    std::size_t rxPos = 0;
    ~Session() {
        if (fd >= 0) ::close(fd);
    }
};

SimUsbLibrary::SimUsbLibrary(std::string folder) : folder_(std::move(folder)) {}

SimUsbLibrary::~SimUsbLibrary() = default;

UsbStatus SimUsbLibrary::CreateDeviceInfoList(std::uint32_t& count) {
    count = 0;
    std::vector<UsbDeviceNode> nodes;
    // No simulator listening means no units attached.
    if (auto answer = OneShot(folder_, Request(Op::List), nullptr);
        answer && StatusOf(*answer) == UsbStatus::Ok) {
        usbsim::Fields f(*answer, 1);
        const std::uint32_t n = f.U32();
        for (std::uint32_t i = 0; i < n && f.Ok(); ++i) {
            UsbDeviceNode node;
            node.flags = f.U32();
            node.id = f.U32();
            node.serial = f.Str();
            node.description = f.Str();
            if (f.Ok()) nodes.push_back(std::move(node));
        }
    }
    std::lock_guard lock(m_);
    list_ = std::move(nodes);
    count = static_cast<std::uint32_t>(list_.size());
    return UsbStatus::Ok;
}

UsbStatus SimUsbLibrary::GetDeviceInfoList(std::vector<UsbDeviceNode>& nodes) {
    std::lock_guard lock(m_);
    nodes = list_;
    return UsbStatus::Ok;
}

UsbStatus SimUsbLibrary::OpenBySerial(std::string_view serial, UsbHandle& handle) {
    handle = kNoUsbHandle;
    auto s = std::make_shared<Session>();
    s->fd = usbsim::ConnectTo(folder_);
    if (s->fd < 0) return UsbStatus::DeviceNotFound;
    auto request = Request(Op::Open);
    usbsim::PutStr(request, std::string(serial));
    if (!usbsim::SendMessage(s->fd, request)) return UsbStatus::DeviceNotOpened;
    auto answer = usbsim::ReceiveMessage(s->fd, kAnswerGraceMs);
    if (!answer) return UsbStatus::DeviceNotOpened;
    if (StatusOf(*answer) != UsbStatus::Ok) return StatusOf(*answer);
    std::lock_guard lock(m_);
    handle = next_++;
    sessions_[handle] = std::move(s);
    return UsbStatus::Ok;
}

std::shared_ptr<SimUsbLibrary::Session> SimUsbLibrary::Find(UsbHandle handle) {
    std::lock_guard lock(m_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
}

UsbStatus SimUsbLibrary::Call(UsbHandle handle, const std::vector<std::uint8_t>& request,
                              std::vector<std::uint8_t>* answer, int waitMs) {
    auto s = Find(handle);
    if (!s) return UsbStatus::InvalidHandle;
    std::lock_guard lock(s->m);
    if (s->broken) return UsbStatus::IoError;
    std::optional<std::vector<std::uint8_t>> got;
    if (usbsim::SendMessage(s->fd, request)) got = usbsim::ReceiveMessage(s->fd, waitMs);
    if (!got) {
        s->broken = true;  // the simulator is gone or the link is out of step
        return UsbStatus::IoError;
    }
    const UsbStatus status = StatusOf(*got);
    if (answer) *answer = std::move(*got);
    return status;
}

UsbStatus SimUsbLibrary::SetTimeouts(UsbHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    auto request = Request(Op::SetTimeouts);
    usbsim::PutU32(request, readMs);
    usbsim::PutU32(request, writeMs);
    const UsbStatus status = Call(handle, request, nullptr, kAnswerGraceMs);
    if (status == UsbStatus::Ok)
        if (auto s = Find(handle)) s->readTimeoutMs = readMs;
    return status;
}

UsbStatus SimUsbLibrary::SetDataCharacteristics(UsbHandle handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
    auto request = Request(Op::SetDataChars);
    request.push_back(wordLength);
    request.push_back(stopBits);
    request.push_back(parity);
    return Call(handle, request, nullptr, kAnswerGraceMs);
}

UsbStatus SimUsbLibrary::SetBaudRate(UsbHandle handle, std::uint32_t baud) {
    auto request = Request(Op::SetBaudRate);
    usbsim::PutU32(request, baud);
    return Call(handle, request, nullptr, kAnswerGraceMs);
}

UsbStatus SimUsbLibrary::SetUsbParameters(UsbHandle handle, std::uint32_t inSize, std::uint32_t outSize) {
    auto request = Request(Op::SetUsbParams);
    usbsim::PutU32(request, inSize);
    usbsim::PutU32(request, outSize);
    return Call(handle, request, nullptr, kAnswerGraceMs);
}

UsbStatus SimUsbLibrary::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t size,
                              std::uint32_t& got) {
    got = 0;
    auto s = Find(handle);
    if (!s) return UsbStatus::InvalidHandle;
    // One thread reads a unit; the buffer is that reader's.
    const auto take = [&](std::uint32_t n) {
        std::copy_n(s->rx.begin() + static_cast<std::ptrdiff_t>(s->rxPos), n, buffer + got);
        s->rxPos += n;
        got += n;
        if (s->rxPos == s->rx.size()) {
            s->rx.clear();
            s->rxPos = 0;
        }
    };
    const auto buffered = [&] { return static_cast<std::uint32_t>(s->rx.size() - s->rxPos); };
    take(std::min(size, buffered()));
    if (got == size) return UsbStatus::Ok;
    const std::uint32_t need = size - got;
    const std::uint32_t timeout = s->readTimeoutMs;
    auto request = Request(Op::ReadMany);
    usbsim::PutU32(request, need);
    usbsim::PutU32(request, timeout);
    usbsim::PutU32(request, size);
    usbsim::PutU32(request, std::max(need, kReceiveBuffer));
    std::vector<std::uint8_t> answer;
    const UsbStatus status = Call(handle, request, &answer, static_cast<int>(timeout) + kAnswerGraceMs);
    if (status != UsbStatus::Ok) {
        got = 0;
        return status;
    }
    usbsim::Fields f(answer, 1);
    auto bytes = f.Blob();
    if (!f.Ok() || bytes.size() > std::max(need, kReceiveBuffer)) {
        got = 0;
        return UsbStatus::IoError;
    }
    s->rx = std::move(bytes);
    s->rxPos = 0;
    take(std::min(need, buffered()));
    return UsbStatus::Ok;
}

UsbStatus SimUsbLibrary::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t size,
                               std::uint32_t& written) {
    written = 0;
    auto request = Request(Op::Write);
    usbsim::PutBlob(request, bytes, size);
    std::vector<std::uint8_t> answer;
    const UsbStatus status = Call(handle, request, &answer, kAnswerGraceMs);
    if (status != UsbStatus::Ok) return status;
    usbsim::Fields f(answer, 1);
    written = f.U32();
    return f.Ok() ? UsbStatus::Ok : UsbStatus::IoError;
}

UsbStatus SimUsbLibrary::ResetDevice(UsbHandle handle) {
    if (auto s = Find(handle)) {
        s->rx.clear();
        s->rxPos = 0;
    }
    return Call(handle, Request(Op::Reset), nullptr, kAnswerGraceMs);
}

UsbStatus SimUsbLibrary::Close(UsbHandle handle) {
    auto s = Find(handle);
    if (!s) return UsbStatus::InvalidHandle;
    const UsbStatus status = Call(handle, Request(Op::Close), nullptr, kAnswerGraceMs);
    std::lock_guard lock(m_);
    sessions_.erase(handle);
    return status;
}

bool SimUsbPortControl::SetEnabled(std::string_view serial, bool enable, std::string* error) {
    auto request = Request(Op::Port);
    usbsim::PutStr(request, std::string(serial));
    request.push_back(enable ? 1 : 0);
    auto answer = OneShot(folder_, request, error);
    if (!answer) return false;
    if (StatusOf(*answer) == UsbStatus::Ok) return true;
    if (error) {
        usbsim::Fields f(*answer, 1);
        *error = f.Str();
        if (error->empty()) *error = UsbStatusText(StatusOf(*answer));
    }
    return false;
}

}  // namespace platform
