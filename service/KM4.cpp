#include "service/KM4.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/FolderFeed.h"
#include "shared/AnnouncementSettings.h"
#include "shared/WavHeader.h"

namespace service {
namespace {

using Result = KtCallFiles::Result;

constexpr std::size_t kWavHeader = 44;
constexpr std::uint32_t kLongestPath = 527;

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

std::optional<Announcement> LoadAnnouncement(const std::string& settingsPath,
                                             const std::function<void(std::string_view)>& log) {
    using Status = platform::OutsideFile::Status;
    std::string folder, name;
    SplitPath(settingsPath, folder, name);
    std::string bytes;
    {
        const platform::OutsideFile f(folder, name);
        if (f.status() == Status::Missing) return std::nullopt;  // no message for this line
        if (!f.Ok()) {
            log("Настройка объявления " + settingsPath + " отклонена: не обычный файл");
            return std::nullopt;
        }
        bytes = f.ReadAt(0, 4 + kLongestPath + 1);
    }
    if (bytes.size() < 4) {
        log("Настройка объявления " + settingsPath + " отклонена: файл короче длины пути");
        return std::nullopt;
    }
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    if (length > kLongestPath) {
        log("Настройка объявления " + settingsPath + " отклонена: длина пути " + std::to_string(length) + " байт");
        return std::nullopt;
    }
    if (bytes.size() < 4 + std::size_t{length} + 1) {
        log("Настройка объявления " + settingsPath + " отклонена: файл короче указанной длины пути");
        return std::nullopt;
    }
    const auto slot = shared::DecodeAnnouncement(std::string_view(bytes).substr(0, 5 + length));
    if (!slot || slot->path.empty()) return std::nullopt;

    const std::string& wav = slot->path;
    SplitPath(wav, folder, name);
    const platform::OutsideFile w(folder, name);
    if (w.status() == Status::Missing) {
        log("Файл объявления " + wav + " не найден");
        return std::nullopt;
    }
    if (!w.Ok()) {
        log("Файл объявления " + wav + " отклонён: не обычный файл");
        return std::nullopt;
    }
    if (w.Size() > kMaxAnnouncementFile) {
        log("Файл объявления " + wav + " отклонён: размер " + std::to_string(w.Size()) + " байт больше допустимого");
        return std::nullopt;
    }
    if (w.Size() <= kWavHeader) return std::nullopt;
    const std::string head = w.ReadAt(0, kWavHeader);
    const auto header = shared::ParseWavHeader(
        std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
    if (!header || header->form != shared::WavHeaderForm::Short44 || header->format.tag != 1 ||
        header->format.channels != 1 || header->format.samplesPerSec != 8000 || header->format.bitsPerSample != 8) {
        log("Файл объявления " + wav + " отклонён: нужен формат PCM 8 бит моно 8000 Гц");
        return std::nullopt;
    }
    const std::string samples = w.ReadAt(kWavHeader, static_cast<std::size_t>(w.Size() - kWavHeader));
    if (samples.empty()) return std::nullopt;
    Announcement a;
    a.samples.assign(samples.begin(), samples.end());
    a.delaySeconds = slot->delay;
    return a;
}

KM4::KM4(std::string serial, KmUnitIo& io, std::string managerFolder, bool usbLink,
         std::atomic<std::uint8_t>& counter, AnnouncementOut* out)
    : serial_(std::move(serial)),
      io_(io),
      managerFolder_(std::move(managerFolder)),
      usbLink_(usbLink),
      counter_(counter),
      out_(out),
      notes_(serial_, io) {
    for (auto& line : lines_) line = std::make_unique<RingInfo>();
    for (auto& b : lineBuffers_) b = std::make_unique<std::uint8_t[]>(kBufferSize);
}

void KM4::ProcessBlock(std::span<const std::uint8_t> block) {
    if (block.size() != kBlockSize) return;
    tick_ = io_.Tick();
    for (int g = 0; g < kGroups; ++g)
        for (int j = 0; j < kLines; ++j) ProcessSample(block[static_cast<std::size_t>(4 * g + j)], j);
}

void KM4::ProcessSample(std::uint8_t s, int k) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    if (s > kSilence) {
        activity_[i] = std::min(activity_[i] + 1, kActivityTop);
        // Only activity ends the wait of a ringing line for its ring-over note.
        L.idleCount = 0;
        if (activity_[i] == kActivityTop && !lineActive_[i]) {
            lineActive_[i] = true;
            activeSince_[i] = tick_;
        }
    } else {
        activity_[i] = std::max(activity_[i] - 1, 0);
        if (activity_[i] == 0 && lineActive_[i]) EndCall(k);
    }
    if (lineActive_[i]) LineSteps(k, s);
}

void KM4::EndCall(int k) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    if (!(L.state == 1 && !L.recordingOpen)) {
        if (bufFill_[i] > kDroppedRest) FlushLine(k, bufFill_[i]);
        if (!filePath_[i].empty() && fileMade_[i]) io_.End(k);
        FullReset(k);
    } else if (L.idleCount == kRingOverSamples) {
        WriteMissedNote(k);
        FullReset(k);
    } else {
        ++L.idleCount;
    }
    DropAnnouncement(k);
    filePath_[i].clear();
    fileMade_[i] = false;
    bufFill_[i] = 0;
    recordingOn_[i] = false;
}

void KM4::FullReset(int k) {
    const auto i = static_cast<std::size_t>(k);
    lines_[i]->ResetCall();
    lineActive_[i] = false;
    callKind_[i] = 2;
    pastWindow_[i] = 0;
}

void KM4::DropAnnouncement(int k) {
    const auto i = static_cast<std::size_t>(k);
    playPos_[i] = 0;
    playData_[i].clear();
    playData_[i].shrink_to_fit();
    playLoaded_[i] = false;
}

void KM4::LineSteps(int k, std::uint8_t s) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    if (L.state == 0 || (L.state == 1 && !L.recordingOpen)) {
        const auto ev = analysis_.TrackRing(L, s, tick_);
        if (ev.ringBurst) {
            L.state = 1;
            if (L.ringCount == 1 || L.ringCount == 2)
                analysis_.DecodeCallerNumber(L, std::span(L.window.data(), static_cast<std::size_t>(L.windowFill)));
            if (++L.ringCount == 1) WriteRingNote(k);
        }
        if (ev.windowOpened) pastWindow_[i] = 0;
    }
    if (L.state == 1 && !L.recordingOpen && L.windowOpen) {
        if (platform::TickDiff(tick_, L.windowTick) >= LineAnalysis::kWindowMs) {
            // The recording starts after the caller-number burst when this
            // decode found its bit clock; at the window's start otherwise.
            int skip = 0;
            if (L.ringCount == 1 || (L.callNumber.empty() && L.ringCount == 2)) {
                if (analysis_.DecodeCallerNumber(
                        L, std::span(L.window.data(), static_cast<std::size_t>(L.windowFill)), &skip))
                    WriteNumberNote(L.callNumber, 'i', k + 1);
            } else {
                WriteNumberNote(L.callNumber, 'i', k + 1);
            }
            OpenIncomingRecording(k, std::max(skip, 0));
            L.recordingOpen = true;
        } else if (L.windowFill < RingInfo::kWindowSize) {
            L.window[static_cast<std::size_t>(L.windowFill++)] = s;
        } else {
            ++pastWindow_[i];
        }
    }
    if (L.state == 2 && analysis_.DialledSample(L, s)) WriteNumberNote(L.callNumber, 'o', k + 1);
    L.Shift(s);
    lineBuffers_[i][static_cast<std::size_t>(bufFill_[i]++)] = s;
    if (L.lineSamples == kCallWithoutRing && L.state != 1) {
        L.state = 2;
        L.windowFill = 0;
        OpenRecording(k);
        WriteNumberNote("", 'o', k + 1);
    }
    if (bufFill_[i] == kBufferSize) FlushLine(k, kBufferSize);
}

void KM4::OpenIncomingRecording(int k, int skip) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    const Result r = io_.Begin(k, filePath_[i]);
    fileMade_[i] = r == Result::Ok || r == Result::WriteFailed;
    if (!fileMade_[i]) io_.Log("Ошибка начала записи файла " + filePath_[i]);
    const int n = std::max(L.windowFill - skip, 0);
    if (fileMade_[i] && n > 0) io_.Append(k, std::span(L.window.data() + skip, static_cast<std::size_t>(n)), {});
    // The window holds the line buffer's samples but those that found it
    // full: only these stay for the first flush, so each sample is written
    // once.
    const int keep = std::min(pastWindow_[i], bufFill_[i]);
    std::uint8_t* buf = lineBuffers_[i].get();
    std::memmove(buf, buf + (bufFill_[i] - keep), static_cast<std::size_t>(keep));
    bufFill_[i] = keep;
    pastWindow_[i] = 0;
    recordingOn_[i] = true;
    callKind_[i] = 1;
}

void KM4::OpenRecording(int k) {
    const auto i = static_cast<std::size_t>(k);
    const Result r = io_.Begin(k, filePath_[i]);
    fileMade_[i] = r == Result::Ok || r == Result::WriteFailed;
    if (!fileMade_[i]) io_.Log("Ошибка начала записи файла " + filePath_[i]);
    recordingOn_[i] = true;
    callKind_[i] = 0;
}

void KM4::FlushLine(int k, int count) {
    const auto i = static_cast<std::size_t>(k);
    if (!filePath_[i].empty() && fileMade_[i] && count > 0)
        io_.Append(k, std::span(lineBuffers_[i].get(), static_cast<std::size_t>(count)), {});
    bufFill_[i] = 0;
}

void KM4::FlushAll() {
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (recordingOn_[i] && bufFill_[i] > 0) FlushLine(k, bufFill_[i]);
    }
}

void KM4::FinishCalls() {
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (recordingOn_[i]) {
            if (bufFill_[i] > 0) FlushLine(k, bufFill_[i]);
            if (fileMade_[i]) io_.End(k);
        }
        FullReset(k);
        DropAnnouncement(k);
        activity_[i] = 0;
        filePath_[i].clear();
        fileMade_[i] = false;
        bufFill_[i] = 0;
        recordingOn_[i] = false;
    }
    sendReady_ = true;
}

void KM4::PlayAnnouncements() {
    if (std::none_of(recordingOn_.begin(), recordingOn_.end(), [](bool on) { return on; })) return;
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (!recordingOn_[i] || playLoaded_[i]) continue;
        playLoaded_[i] = true;
        const int slot = callKind_[i] == 1 ? k + 1 : k + 5;
        auto a = LoadAnnouncement(managerFolder_ + "/" + shared::AnnouncementFileName(serial_, slot),
                                  [this](std::string_view line) { io_.Log(line); });
        if (!a) continue;
        playData_[i] = std::move(a->samples);
        playDelay_[i] = a->delaySeconds;
        playPos_[i] = 0;
    }
    bool any = false;
    for (int k = 0; k < kLines; ++k)
        any = any || (recordingOn_[static_cast<std::size_t>(k)] && !playData_[static_cast<std::size_t>(k)].empty());
    if (!any) {
        sendReady_ = true;
        return;
    }
    const std::uint32_t now = io_.Tick();
    std::array<bool, kLines> due{};
    std::uint8_t mask = 0;
    bool send = false;
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        due[i] = recordingOn_[i] && !playData_[i].empty() &&
                 platform::TickDiff(now, activeSince_[i]) >= static_cast<std::uint32_t>(playDelay_[i]) * 1000u &&
                 static_cast<int>(playData_[i].size()) - kGroups >= playPos_[i];
        send = send || due[i];
        if (recordingOn_[i]) mask = static_cast<std::uint8_t>(mask | 1u << k);
    }
    if (!send) {
        sendReady_ = true;
        return;
    }
    if (out_ && (usbLink_ || sendReady_ || out_->Free())) {
        const std::size_t head = usbLink_ ? 9 : 2;
        std::array<std::uint8_t, kUsbPacket> packet{};
        if (usbLink_) {
            constexpr std::uint8_t kStart[] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x56};
            std::copy(std::begin(kStart), std::end(kStart), packet.begin());
        }
        packet[head - 2] = counter_.fetch_add(1);
        packet[head - 1] = mask;
        for (int k = 0; k < kLines; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (!due[i]) continue;
            for (int p = 0; p < kGroups; ++p)
                packet[head + static_cast<std::size_t>(4 * p + k)] =
                    playData_[i][static_cast<std::size_t>(playPos_[i] + p)];
            playPos_[i] += kGroups;
        }
        out_->Send(std::span(packet.data(), usbLink_ ? kUsbPacket : kUdpPacket));
    }
    sendReady_ = false;
}

void KM4::WriteNumberNote(const std::string& number, char kind, int lineNumber) {
    notes_.Number(number, kind, lineNumber);
}

void KM4::WriteRingNote(int lineIndex) { notes_.Ring(lineIndex); }

void KM4::WriteMissedNote(int lineIndex) { notes_.Missed(lineIndex); }

}  // namespace service
