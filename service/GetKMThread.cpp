#include "service/GetKMThread.h"

#include <algorithm>
#include <vector>

#include "platform/Files.h"
#include "service/KtFiles.h"
#include "service/StagingRing.h"
#include "service/TForm1.h"
#include "service/UsbReader.h"
#include "shared/RegisterFile.h"

namespace service {

using Result = KtCallFiles::Result;

KmUnitFiles::KmUnitFiles(TForm1& hub, const void* owner, std::string serial)
    : hub_(hub),
      serial_(std::move(serial)),
      files_(hub, owner, serial_, {shared::WavHeaderForm::Short44, shared::WavFormat::Pcm8Mono(), 0},
             {"1", "2", "3", "4"}),
      register_(hub.managerFolder, shared::RegisterKind::KM) {
    recIndex_ = register_.Find(serial_);
}

Result KmUnitFiles::Begin(int k, std::string& path) { return files_.Begin(k, path); }
Result KmUnitFiles::Append(int k, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    return files_.Append(k, first, second);
}
void KmUnitFiles::End(int k) { files_.End(k); }
std::uint32_t KmUnitFiles::Tick() { return hub_.clock.TickMs(); }
void KmUnitFiles::Log(std::string_view line) { hub_.WriteLog(serial_, line); }

void KmUnitFiles::WriteNote(const std::string& name, const std::string& bytes, bool alsoService) {
    // A note that cannot be written is skipped.
    platform::WriteFileAtomic(hub_.httpFolder + "/" + name, bytes);
    if (alsoService) platform::WriteFileAtomic(hub_.serviceFolder + "/" + name, bytes);
}

std::optional<std::array<bool, 4>> KmUnitFiles::ReadLineNames() {
    // A unit without a record has no named line.
    if (recIndex_ < 0) return std::array<bool, 4>{};
    const auto record = register_.Read(recIndex_);
    if (!record) return std::nullopt;
    std::array<bool, 4> named{};
    for (int k = 0; k < 4; ++k) {
        const std::string name = record->LineName(k);
        named[static_cast<std::size_t>(k)] = name.find_first_not_of(std::string(" \0", 2)) != std::string::npos;
    }
    return named;
}

bool KmUnitFiles::WriteQuality(std::uint8_t percent) {
    if (recIndex_ < 0) return false;
    const auto f = shared::FieldWrite::Byte(register_.Layout().linkQuality, percent);
    return register_.Write(recIndex_, std::span(&f, 1), shared::Retry::Once());
}

TGetKMThread::TGetKMThread(std::string serial, KmUnitIo& io)
    : serial_(std::move(serial)), io_(io), notes_(serial_, io) {
    for (auto& line : lines_) line = std::make_unique<RingInfo>();
    for (auto& ring : rings_) ring = std::make_unique<std::uint8_t[]>(kRingSize);
}

void TGetKMThread::Execute(UsbReader& reader, std::stop_token stop) {
    TForm1& hub = reader.hub;
    KmUnitFiles io(hub, &reader, reader.serial);
    TGetKMThread unit(reader.serial, io);

    std::vector<std::uint8_t> block;
    while (!stop.stop_requested()) {
        if (reader.Read(block, kBlockSize) != platform::UsbStatus::Ok) {
            reader.WriteLog("Ошибка передачи данных.");
            // What came since the last flush is written before the files
            // are handed over.
            unit.FlushAll();
            reader.LoseUnit(stop);
            return;
        }
        if (block.empty()) {
            reader.zeroRead = true;
            reader.WriteLog("Ошибка.0 байт получено.Перезапуск usb...");
            reader.Usb().ResetDevice(reader.handle);
            hub.clock.SleepFor(kZeroReadPauseMs, stop);
            continue;
        }
        reader.zeroRead = false;
        unit.HandleBlock(block);
    }
    // Stopping: the recordings stay open files, written up to now; the
    // service's stop hands them over.
    unit.FlushAll();
}

void TGetKMThread::HandleBlock(std::span<const std::uint8_t> block) {
    tick_ = io_.Tick();
    const std::size_t n = block.size();
    std::size_t p = 0;
    if (n > 0 && stateDue_) {
        // The line-state byte of a mark that ended the previous block.
        stateDue_ = false;
        HandleLineState(block[0]);
        cursor_ = activeLineCount_ + 1;
        p = 1;
    }
    for (; p < n; ++p) {
        const std::uint8_t b = block[p];
        if (b == kMark) {
            if (frameCounter_ == 0) ReadLineEnables();
            ++frameCounter_;
            if (samplesSinceMark_ == kFrameSamples * activeLineCount_) ++fullFrames_;
            samplesSinceMark_ = 0;
            if (frameCounter_ == kQualityFrames) {
                const auto quality = static_cast<std::uint8_t>(fullFrames_ * 100 / kQualityFrames);
                if (quality != lastQuality_ && io_.WriteQuality(quality)) lastQuality_ = quality;
                frameCounter_ = 0;
                fullFrames_ = 0;
            }
            if (p + 1 == n) {
                stateDue_ = true;
            } else {
                HandleLineState(block[++p]);  // the mark's line-state byte
                cursor_ = activeLineCount_ + 1;
            }
            continue;
        }
        if (activeLineCount_ == 0) continue;
        ++samplesSinceMark_;
        --cursor_;
        const int line = activeLines_[static_cast<std::size_t>(std::max(cursor_, 1) - 1)];
        if (cursor_ <= 1) cursor_ = activeLineCount_ + 1;
        if (lineActive_[static_cast<std::size_t>(line - 1)]) ProcessSample(line - 1, b);
    }
}

void TGetKMThread::ReadLineEnables() {
    if (const auto named = io_.ReadLineNames()) lineNamed_ = *named;
}

void TGetKMThread::HandleLineState(std::uint8_t state) {
    int count = 0;
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (state & (1 << k)) {
            presence_[i] = std::min(presence_[i] + 1, 3);
            if (!lineActive_[i] && lineNamed_[i] && presence_[i] == 3) {
                lineActive_[i] = true;  // a call begins
                lines_[i]->ResetCall();
            }
            activeLines_[static_cast<std::size_t>(count++)] = k + 1;
        } else {
            presence_[i] = std::max(presence_[i] - 1, 0);
            if (lineActive_[i] && presence_[i] == 0) EndOrPause(k);
        }
    }
    activeLineCount_ = count;
}

void TGetKMThread::EndOrPause(int k) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    const bool waitsForAnswer = L.state == 1 && !L.recordingOpen;
    if (!filePath_[i].empty() && !waitsForAnswer) {
        if (fileMade_[i]) {
            const Result r = WriteSinceFlush(k);
            if (r != Result::Ok && r != Result::WriteFailed)
                io_.Log("Ошибка конца записи файла " + filePath_[i]);
            io_.End(k);
        } else {
            io_.Log("Ошибка конца записи файла " + filePath_[i]);
        }
        filePath_[i].clear();
        fileMade_[i] = false;
    }
    sinceFlush_[i] = 0;
    L.jumpCount = 0;
    L.history = {};
    L.lastJumpPos = 0;
    L.collectingBurst = false;
    L.burstFill = 0;
    L.dtmfPos = 0;
    L.lastDigitPos = 0;
    L.burstStart = -1;
    L.lastLoudPos = -400;
    L.recordingOpen = false;
    L.dtmfDone = false;
    if (waitsForAnswer) {
        // A ringing line without its recording waits for the next ring.
        if (L.idleCount == kRingOverStates) {
            WriteMissedNote(k);
            FullReset(k);
        } else {
            ++L.idleCount;
        }
        return;
    }
    FullReset(k);
}

void TGetKMThread::FullReset(int k) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    L.lineSamples = 0;
    L.ringCount = 0;
    L.state = 0;
    L.callNumber.clear();
    L.windowTick = 0;
    L.windowOpen = false;
    L.windowFill = 0;
    L.idleCount = 0;
    lineActive_[i] = false;
    pastWindow_[i] = 0;
}

bool TGetKMThread::RecordingOpen(int k) const {
    const RingInfo& L = *lines_[static_cast<std::size_t>(k)];
    return (L.state == 1 && L.recordingOpen) || L.state == 2;
}

void TGetKMThread::ProcessSample(int k, std::uint8_t s) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    L.idleCount = 0;
    if (L.state == 0 || (L.state == 1 && !L.recordingOpen)) {
        const auto ev = analysis_.TrackRing(L, s, tick_);
        if (ev.ringBurst) {
            L.state = 1;
            if (L.ringCount == 1 || L.ringCount == 2)
                analysis_.DecodeCallerNumber(
                    L, std::span(L.window.data(), static_cast<std::size_t>(L.windowFill)));
            if (++L.ringCount == 1) WriteRingNote(k);
        }
        if (ev.windowOpened) pastWindow_[i] = 0;
    }
    if (L.state == 1 && !L.recordingOpen && L.windowOpen) {
        if (platform::TickDiff(tick_, L.windowTick) >= LineAnalysis::kWindowMs) {
            if (L.ringCount == 1 || (L.callNumber.empty() && L.ringCount == 2)) {
                if (analysis_.DecodeCallerNumber(
                        L, std::span(L.window.data(), static_cast<std::size_t>(L.windowFill))))
                    WriteNumberNote(L.callNumber, 'i', k + 1);
            } else {
                WriteNumberNote(L.callNumber, 'i', k + 1);
            }
            OpenIncomingRecording(k);
            L.recordingOpen = true;
        } else if (L.windowFill < RingInfo::kWindowSize) {
            L.window[static_cast<std::size_t>(L.windowFill++)] = s;
        } else {
            ++pastWindow_[i];
        }
    }
    if (L.state == 2 && analysis_.DialledSample(L, s)) WriteNumberNote(L.callNumber, 'o', k + 1);
    L.Shift(s);
    rings_[i][static_cast<std::size_t>(ringPos_[i])] = s;
    if (++ringPos_[i] == kRingSize) ringPos_[i] = 0;
    ++sinceFlush_[i];
    ++flushCount_[i];
    if (L.lineSamples == kCallWithoutRing && L.state != 1) {
        L.state = 2;
        L.windowFill = 0;
        OpenRecording(k);
        WriteNumberNote("", 'o', k + 1);
    }
    if (flushCount_[i] == kFlushSamples) {
        if (RecordingOpen(k)) FlushLine(k);
        sinceFlush_[i] = 0;
        flushCount_[i] = 0;
    }
}

void TGetKMThread::OpenIncomingRecording(int k) {
    const auto i = static_cast<std::size_t>(k);
    RingInfo& L = *lines_[i];
    const Result r = io_.Begin(k, filePath_[i]);
    fileMade_[i] = r == Result::Ok || r == Result::WriteFailed;
    if (!fileMade_[i]) io_.Log("Ошибка начала записи файла " + filePath_[i]);
    if (fileMade_[i] && L.windowFill > 0 &&
        io_.Append(k, std::span(L.window.data(), static_cast<std::size_t>(L.windowFill)), {}) != Result::Ok)
        io_.Log("Ошибка записи файла " + filePath_[i]);
    // The window holds every sample since the last flush point but those
    // that found it full: only these are left for the first flush, so no
    // sample is written twice. The ring keeps them while they are fewer than
    // its size less a flush.
    sinceFlush_[i] = std::min(pastWindow_[i], kRingSize - kFlushSamples);
    pastWindow_[i] = 0;
}

void TGetKMThread::OpenRecording(int k) {
    const auto i = static_cast<std::size_t>(k);
    const Result r = io_.Begin(k, filePath_[i]);
    fileMade_[i] = r == Result::Ok || r == Result::WriteFailed;
    if (!fileMade_[i]) io_.Log("Ошибка начала записи файла " + filePath_[i]);
}

KtCallFiles::Result TGetKMThread::WriteSinceFlush(int k) {
    const auto i = static_cast<std::size_t>(k);
    const int n = sinceFlush_[i], pos = ringPos_[i];
    if (n == 0) return Result::Ok;
    const auto [first, second] = RingTail(rings_[i].get(), static_cast<std::uint32_t>(kRingSize),
                                          static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(n));
    return io_.Append(k, first, second);
}

void TGetKMThread::FlushLine(int k) {
    const auto i = static_cast<std::size_t>(k);
    if (!lineActive_[i]) return;
    if (!fileMade_[i] || WriteSinceFlush(k) != Result::Ok) io_.Log("Ошибка записи файла " + filePath_[i]);
    sinceFlush_[i] = 0;
}

void TGetKMThread::FlushAll() {
    for (int k = 0; k < kLines; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (!lineActive_[i] || !RecordingOpen(k) || !fileMade_[i]) continue;
        if (WriteSinceFlush(k) != Result::Ok) io_.Log("Ошибка записи файла " + filePath_[i]);
        sinceFlush_[i] = 0;
    }
}

void AnalogNotes::Number(const std::string& number, char kind, int lineNumber) {
    numberCounter_ = (numberCounter_ + 1) % shared::kNumberNoteCounters;
    io_.WriteNote(shared::NumberNoteName(shared::NumberNoteKind::Number, serial_,
                                         static_cast<char>('0' + lineNumber), numberCounter_),
                  shared::EncodeNumberNote(std::string(1, kind) + number), true);
}

void AnalogNotes::Ring(int lineIndex) {
    ringCounter_ = (ringCounter_ + 1) % shared::kNumberNoteCounters;
    io_.WriteNote(shared::NumberNoteName(shared::NumberNoteKind::Ring, serial_,
                                         static_cast<char>('0' + lineIndex), ringCounter_),
                  shared::EncodeSignalNote(), false);
}

void AnalogNotes::Missed(int lineIndex) {
    missedCounter_ = (missedCounter_ + 1) % shared::kNumberNoteCounters;
    io_.WriteNote(shared::NumberNoteName(shared::NumberNoteKind::RingOver, serial_,
                                         static_cast<char>('0' + lineIndex), missedCounter_),
                  shared::EncodeSignalNote(), false);
}

void TGetKMThread::WriteNumberNote(const std::string& number, char kind, int lineNumber) {
    notes_.Number(number, kind, lineNumber);
}

void TGetKMThread::WriteRingNote(int lineIndex) { notes_.Ring(lineIndex); }

void TGetKMThread::WriteMissedNote(int lineIndex) { notes_.Missed(lineIndex); }

}  // namespace service
