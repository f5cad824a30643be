// The capture thread and the frame dispatch. The dispatch reads bytes at
// fixed offsets of an Ethernet II frame with a 20-byte IPv4 header; every
// offset is read only once the frame is known to reach it.
#include "service/Sniffer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/Files.h"
#include "platform/TextLog.h"
#include "service/TForm1.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/RawUdpFrame.h"
#include "shared/RegisterFile.h"

namespace service {
namespace {

constexpr std::size_t kIgnoredUpTo = 48;
constexpr std::size_t kUnitDataAt = 44;
constexpr std::size_t kPayloadAt = 42;
constexpr std::size_t kSignallingMin = 55;
constexpr std::size_t kAnswerMin = 111;
constexpr std::size_t kRtpPayloadAt = 54;
constexpr std::uint32_t kWriteQueryPauseMs = 500;
constexpr int kProbeMs = 5000;

// The capture of the recording road. With immediate delivery libpcap gives
// each frame a slot of the snapshot length in its ring, so the 64 KiB
// default would leave an 8 MiB buffer room for some 128 frames: a short
// stall of the thread at tens of thousands of frames a second would lose
// frames. Every frame the dispatch reads fits in 4 KiB (units send at most
// an Ethernet frame); a longer one is cut there.
platform::LiveOptions CaptureOptions() {
    platform::LiveOptions o;
    o.snapshotLength = 4096;
    return o;
}

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

shared::Ipv4Address Ip4At(std::span<const std::uint8_t> f, std::size_t at) {
    return {f[at], f[at + 1], f[at + 2], f[at + 3]};
}

shared::MacAddress MacAt(std::span<const std::uint8_t> f, std::size_t at) {
    shared::MacAddress m;
    std::copy(f.begin() + at, f.begin() + at + 6, m.begin());
    return m;
}

// A real wait that a stop ends at once; false when stopped.
bool WaitFor(std::stop_token stop, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

Sniffer::Sniffer(TForm1& hub) : hub_(hub) {
    signallingSink = [this](SignallingProtocol p, std::span<const std::uint8_t> m) { hub_.FeedSignalling(p, m); };
    rtpSink = [this](const RtpPacket& p) { hub_.FeedRtp(rtp_, p); };
}

Sniffer::~Sniffer() = default;

void Sniffer::Log(std::string_view message) { hub_.WritePlainLog(message); }

void Sniffer::DispatchFrame(std::span<const std::uint8_t> f) {
    const std::size_t n = f.size();
    if (n <= kIgnoredUpTo) return;
    const std::uint32_t now = hub_.clock.TickMs();

    if (f[12] == 0x08 && f[13] == 0x06) {
        if (!shared::IsK1oMac(f.subspan(22, 4))) return;
        const auto mac = MacAt(f, 22);
        {
            std::lock_guard lock(hub_.ethListMutex);
            // The whole MAC: a KVO unit's two number bytes may equal a K1O
            // unit's.
            for (auto& e : hub_.ethTable)
                if (e.mac == mac) {
                    e.ipv4 = Ip4At(f, 28);
                    break;
                }
            for (auto& e : hub_.watchList)
                if (e.mac == mac) {
                    e.lastSeen = now;
                    break;
                }
        }
        K1oAnnouncement(f);
        return;
    }

    // 1. Unit audio, by source address.
    const auto source = Ip4At(f, 26);
    std::string serial;
    {
        std::lock_guard lock(hub_.ethListMutex);
        for (const auto& e : hub_.ethTable)
            if (e.ipv4 == source) {
                serial = e.serial;
                break;
            }
        if (!serial.empty())
            for (auto& e : hub_.watchList)
                if (e.ipv4 == source) {
                    e.lastSeen = now;
                    break;
                }
    }
    if (serial.size() > 8 && (serial[8] == 'M' || serial[8] == 'S' || serial[8] == 'T')) {
        if (const auto* family = hub_.frameHooks.FamilyOf(serial[8])) {
            const std::size_t block = family->blockBytes;
            if (block == 0)
                family->sink(serial, f.subspan(kUnitDataAt));
            else if (n >= kUnitDataAt + block)
                family->sink(serial, f.subspan(kUnitDataAt, block));
        }
        return;
    }

    // 2. Announcement acknowledgements, by destination address.
    hub_.frameHooks.ForEachDestinationWatcher(Ip4At(f, 30));

    // 3. A unit's MAC at the start of the payload.
    {
        const auto mac = MacAt(f, kPayloadAt);
        std::lock_guard lock(hub_.ethListMutex);
        for (auto& e : hub_.ethTable)
            if (e.mac == mac) {
                e.ipv4 = source;
                break;
            }
        for (auto& e : hub_.watchList)
            if (e.mac == mac) {
                e.lastSeen = now;
                break;
            }
    }

    // 4. Signalling, by ports.
    if (n >= kSignallingMin) {
        if (const auto protocol = SignallingOfPorts(Be16(f, 34), Be16(f, 36))) {
            signallingSink(*protocol, f.subspan(kPayloadAt));
            return;
        }
    }

    // 5. A K1O unit's answer.
    if (n >= kAnswerMin && std::memcmp(&f[42], "ANS", 3) == 0 && std::memcmp(&f[53], "K1OM", 4) == 0)
        K1oAnswer(f);

    // 6. RTP forwarded by a unit: the payload, then the call's two addresses.
    if (f[42] != 0x80 || (f[43] != 8 && f[43] != 18 && f[43] != 0)) return;
    const std::size_t udpLength = Be16(f, 38);
    if (udpLength < 20 || udpLength - 20 > 255) return;
    const std::size_t length = udpLength - 20;
    if (n < kRtpPayloadAt + length + 8) return;
    const std::size_t trailer = kRtpPayloadAt + length;
    RtpPacket packet;
    packet.serial = serial;
    packet.portA = Be16(f, 34);
    packet.portB = Be16(f, 36);
    packet.ipA = Ipv4Of(f.subspan(trailer).first<4>());
    packet.ipB = Ipv4Of(f.subspan(trailer + 4).first<4>());
    packet.payload = f.subspan(kRtpPayloadAt, length);
    packet.payloadType = f[43];
    rtpSink(packet);
}

std::optional<std::string> Sniffer::K1oIdOf(std::uint8_t hi, std::uint8_t lo) {
    const int number = shared::K1oNumber(hi, lo);
    auto id = shared::K1oUnitId(number);
    if (!id && refusedNumbers_.insert(number).second) {
        Log("Устройство K1OM с номером " + std::to_string(number) + " отклонено: номер больше 9999");
        platform::Diag("K1O unit number " + std::to_string(number) + " refused: above 9999");
    }
    return id;
}

void Sniffer::K1oAnnouncement(std::span<const std::uint8_t> f) {
    const auto id = K1oIdOf(f[26], f[27]);
    if (!id) return;
    const auto mac = MacAt(f, 22);
    const auto ip = Ip4At(f, 28);

    std::shared_ptr<ConfigRequests> requests;
    bool firstQuery = false;
    {
        std::unique_lock lock(hub_.ethListMutex);
        auto it = std::find_if(hub_.kvomUnits.begin(), hub_.kvomUnits.end(),
                               [&](const kvominfo& k) { return k.serial == *id; });
        if (it == hub_.kvomUnits.end()) {
            lock.unlock();
            if (!hub_.AcceptWindowOpen()) return;
            const bool registered = RegisterUnit(*id);
            hub_.WriteLog(*id, registered ? "Новое устройство зарегистрировано"
                                          : "Новое устройство принято, но в файле регистрации нет свободной записи");
            lock.lock();
            it = std::find_if(hub_.kvomUnits.begin(), hub_.kvomUnits.end(),
                              [&](const kvominfo& k) { return k.serial == *id; });
            if (it == hub_.kvomUnits.end()) {
                hub_.kvomUnits.push_back(kvominfo{*id});
                it = std::prev(hub_.kvomUnits.end());
            }
        }
        requests = it->requests;
        firstQuery = it->queryPending;
        it->queryPending = false;
    }

    const auto query = shared::K1oQueryPayload();
    auto taken = requests->Take();
    if (firstQuery || taken.read) {
        // The read goes first; a write waits for the next announcement.
        if (taken.write) requests->Offer(ConfigRequests::Kind::Write, std::move(taken.command));
        if (!SendRawUdp(query, mac, ip)) hub_.WriteLog(*id, "Запрос настроек не отправлен");
        return;
    }
    if (!taken.write) return;
    if (taken.command.size() != 52) {
        hub_.WriteLog(*id, "Настройки не отправлены: команда не 52 байта");
        return;
    }
    const std::span<const std::uint8_t, 52> settings(taken.command.data(), 52);
    if (!SendRawUdp(shared::K1oSettingsPayload(settings), mac, ip)) {
        hub_.WriteLog(*id, "Настройки не отправлены: " + (out_ ? out_->Error() : std::string("нет захвата")));
        return;
    }
    platform::WriteFileAtomic(hub_.managerFolder + "/writedone", "");
    WriteK1oFile(*id, shared::K1oFileOfSettings(settings));
    hub_.clock.SleepFor(kWriteQueryPauseMs, stop_);
    if (!SendRawUdp(query, mac, ip)) hub_.WriteLog(*id, "Запрос настроек не отправлен");
}

void Sniffer::K1oAnswer(std::span<const std::uint8_t> f) {
    const auto id = K1oIdOf(f[57], f[58]);
    if (!id) return;
    int records = 0;
    {
        std::lock_guard lock(hub_.ethListMutex);
        records = static_cast<int>(std::count_if(hub_.kvomUnits.begin(), hub_.kvomUnits.end(),
                                                 [&](const kvominfo& k) { return k.serial == *id; }));
    }
    if (records == 0) return;
    WriteK1oFile(*id, f.subspan(59, 52));
    platform::WriteFileAtomic(hub_.managerFolder + "/readdone", "");
}

void Sniffer::WriteK1oFile(const std::string& id, std::span<const std::uint8_t> bytes) {
    const std::string path = shared::DeviceSettingsPath(hub_.managerFolder, id);
    if (!platform::WriteFileAtomic(path, std::string(bytes.begin(), bytes.end())))
        platform::Diag("cannot write the settings file " + path);
}

bool Sniffer::SendRawUdp(std::span<const std::uint8_t> payload, const shared::MacAddress& mac,
                         const shared::Ipv4Address& ip) {
    const auto frame = shared::K1oFrame(mac, ip, payload);
    if (!frame || !out_) return false;
    if (out_->Send(*frame)) return true;
    platform::Diag("raw frame not sent: " + out_->Error());
    return false;
}

bool Sniffer::RegisterUnit(const std::string& id) {
    const shared::RegisterFile file(hub_.managerFolder, shared::RegisterKind::KVO);
    const int index = file.FirstFree();
    if (index < 0) return false;
    const shared::FieldWrite field = shared::FieldWrite::Text(shared::RegisterCommon::kSerial, id, 15);
    return file.Write(index, std::span(&field, 1), shared::Retry::Times(20));
}

std::vector<std::string> Sniffer::LoadUnitAddresses(const std::string& managerFolder) {
    using shared::RegisterKind;
    std::vector<std::string> out;
    for (auto kind : {RegisterKind::KS, RegisterKind::KT, RegisterKind::KM, RegisterKind::KVO}) {
        const auto records = shared::RegisterFile(managerFolder, kind).ReadAll();
        if (!records) continue;
        for (const auto& record : *records) {
            const std::string serial = record.TrimmedSerial();
            if (serial.empty()) continue;
            if (kind != RegisterKind::KVO && (serial.size() < 11 || serial[10] != 'S')) continue;
            const auto form = shared::SettingsFormOfSerial(serial);
            const auto file = platform::ReadFile(shared::DeviceSettingsPath(managerFolder, serial));
            if (!form || !file) continue;
            const auto settings = shared::ParseDeviceSettings(
                *form, std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
            if (!settings) continue;
            const shared::Ipv4Address ip = settings->deviceIp;
            if (ip == shared::Ipv4Address{0, 0, 0, 0}) continue;
            out.push_back(shared::DottedQuad(ip));
        }
    }
    return out;
}

namespace {

// Listens on each adapter in turn, up to 5 s each: the first on which a
// frame from a known unit address is seen, else the first that showed a K1O
// unit's ARP frame; -1 for none.
int Probe(const std::vector<std::string>& adapters, const std::vector<std::string>& addresses,
          std::stop_token stop) {
    int chosen = -1, k1o = -1;
    for (int i = 0; i < static_cast<int>(adapters.size()) && chosen < 0; ++i) {
        platform::LiveOptions options;
        options.promiscuous = true;
        std::string error;
        auto source = platform::OpenLiveCapture(adapters[i], options, &error);
        if (!source) {
            platform::Diag("capture probe: " + adapters[i] + ": " + error);
            continue;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMs);
        while (chosen < 0 && k1o != i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            platform::CapturedFrame frame;
            const auto r = source->Next(frame, left, stop);
            if (r == platform::NextResult::kStopped) return -1;
            if (r != platform::NextResult::kFrame) {
                if (r == platform::NextResult::kTimeout) continue;
                break;
            }
            const auto f = frame.bytes;
            if (f.size() <= 40) continue;
            if (shared::IsK1oMac(f.subspan(22, 4))) k1o = i;
            const std::string from = shared::DottedQuad(Ip4At(f, 26));
            if (std::find(addresses.begin(), addresses.end(), from) != addresses.end()) chosen = i;
            if (k1o >= 0) break;
        }
    }
    return chosen >= 0 ? chosen : k1o;
}

}  // namespace

std::unique_ptr<platform::PacketSource> Sniffer::OpenCapture(std::stop_token stop, std::string& name) {
    std::string error;
    const char* env = std::getenv("PHONARK_CAPTURE");
    const auto choice = platform::ParseCaptureChoice(env, &error);
    if (!choice) {
        platform::Diag("PHONARK_CAPTURE: " + error);
        Log("Захват кадров Ethernet не начат: неверное значение PHONARK_CAPTURE");
        return nullptr;
    }
    std::unique_ptr<platform::PacketSource> source;
    if (choice->kind == platform::CaptureChoice::Kind::kFile) {
        platform::FileOptions options;
        options.speed = choice->speed;
        options.sendDump = hub_.managerFolder + "/sent.pcap";
        source = platform::OpenCaptureFile(choice->target, options, &error);
        name = choice->target;
        Log("Interfaces: 1");
        Log(std::string("Selected interface: ") + (source ? "1" : "0"));
    } else {
        std::vector<std::string> adapters;
        if (choice->kind == platform::CaptureChoice::Kind::kAdapter) {
            adapters.push_back(choice->target);
        } else {
            std::vector<std::string> passedOver;
            if (auto all = platform::ListAdapters(&error))
                adapters = platform::EthernetAdapters(*all, &passedOver);
            else
                platform::Diag("capture: the adapter list cannot be had: " + error);
            for (const auto& why : passedOver) platform::Diag("capture: passed over " + why);
        }
        int index = -1;
        if (adapters.size() == 1)
            index = 0;
        else if (adapters.size() > 1)
            index = Probe(adapters, LoadUnitAddresses(hub_.managerFolder), stop);
        Log("Interfaces: " + std::to_string(adapters.size()));
        Log("Selected interface: " + std::to_string(index + 1));
        if (index < 0) return nullptr;
        name = adapters[index];
        platform::Diag("capture: adapter " + name);
        source = platform::OpenLiveCapture(name, CaptureOptions(), &error);
    }
    if (!source) {
        Log("Захват кадров Ethernet не открыт: " + name + ": " + error);
        platform::Diag("capture: cannot open " + name + ": " + error);
    }
    return source;
}

void Sniffer::Execute(std::stop_token stop) {
    stop_ = stop;
    std::string name;
    auto source = OpenCapture(stop, name);
    if (!source) return;
    const auto reopen = [&]() -> std::unique_ptr<platform::PacketSource> {
        std::string error;
        if (std::getenv("PHONARK_CAPTURE") && std::string_view(std::getenv("PHONARK_CAPTURE")).starts_with("file:"))
            return nullptr;  // a file that failed is not read again
        return platform::OpenLiveCapture(name, CaptureOptions(), &error);
    };
    std::chrono::milliseconds backoff(500);
    bool errorLogged = false;
    while (!stop.stop_requested()) {
        SetOutput(source.get());
        platform::CapturedFrame frame;
        const auto r = source ? source->Next(frame, std::chrono::milliseconds(1000), stop) : platform::NextResult::kError;
        if (r == platform::NextResult::kFrame) {
            backoff = std::chrono::milliseconds(500);
            errorLogged = false;
            try {
                DispatchFrame(frame.bytes);
            } catch (const std::exception& e) {
                platform::Diag(std::string("frame dispatch: ") + e.what());
            }
            continue;
        }
        if (r == platform::NextResult::kTimeout || r == platform::NextResult::kStopped) continue;
        if (r == platform::NextResult::kEnd) {
            platform::Diag("capture: the file " + name + " has no more frames");
            WaitFor(stop, std::chrono::hours(24 * 365));
            continue;
        }
        // A persistent error: said once, then the capture is reopened after
        // a growing pause.
        if (!errorLogged) {
            const std::string why = source ? source->Error() : std::string("захват закрыт");
            Log("Ошибка захвата кадров Ethernet на " + name + ": " + why);
            platform::Diag("capture error on " + name + ": " + why);
            errorLogged = true;
        }
        SetOutput(nullptr);
        ReportDrops(source.get(), name);
        source.reset();
        if (!WaitFor(stop, backoff)) break;
        backoff = std::min(backoff * 2, std::chrono::milliseconds(30000));
        source = reopen();
    }
    SetOutput(nullptr);
    ReportDrops(source.get(), name);
}

void Sniffer::ReportDrops(const platform::PacketSource* source, const std::string& name) {
    if (!source) return;
    platform::Diag("capture: " + name + ": " + std::to_string(source->Dropped()) + " frames dropped");
}

}  // namespace service
