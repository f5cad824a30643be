// The reader of one KM unit on USB: four analog lines in one byte stream of
// 8-bit PCM. 0xFE is a mark; the byte after it is the line-state byte (bit k:
// line k+1 active and carrying samples); then the samples of the active lines
// in turn, highest line first, 256 per line in a full frame. The stream is
// read in blocks of 1028 bytes; a mark may be the last byte of a block.
//
// Each named line whose bit stays set becomes a call: ringing calls are
// recorded from the caller-number window on, with the caller's number; calls
// without ringing from their 3000th sample on, with the dialled digits. The
// numbers and rings are left as number notes for the console server and the
// archive manager.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/KtDecoder.h"
#include "service/KtFiles.h"
#include "shared/RegisterFile.h"
#include "service/LineAnalysis.h"
#include "shared/NumberNoteFile.h"

namespace service {

class UsbReader;

// What a KM unit's logic needs outside itself. The recording files are
// those of KtCallFiles, one per line index 0..3.
class KmUnitIo : public KtCallFiles {
  public:
    virtual std::uint32_t Tick() = 0;
    virtual void Log(std::string_view line) = 0;
    // Writes a note whole: into the console server's folder, and also into
    // the service folder when `alsoService`.
    virtual void WriteNote(const std::string& name, const std::string& bytes, bool alsoService) = 0;
    // The four line names of the unit's record, named or not; nullopt when
    // the register file cannot be read (the flags then stay as they were).
    virtual std::optional<std::array<bool, 4>> ReadLineNames() = 0;
    // The link quality into the unit's record; false when it could not be
    // written (it is written at the next change).
    virtual bool WriteQuality(std::uint8_t percent) = 0;
};

class TForm1;

// The analog unit's files, notes, register record and tick as PKService
// keeps them (KM and KM4 units). `owner` is whose recordings these are for
// the hand-over at a loss.
class KmUnitFiles : public KmUnitIo {
  public:
    KmUnitFiles(TForm1& hub, const void* owner, std::string serial);
    Result Begin(int k, std::string& path) override;
    Result Append(int k, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
    void End(int k) override;
    std::uint32_t Tick() override;
    void Log(std::string_view line) override;
    void WriteNote(const std::string& name, const std::string& bytes, bool alsoService) override;
    std::optional<std::array<bool, 4>> ReadLineNames() override;
    bool WriteQuality(std::uint8_t percent) override;

  private:
    TForm1& hub_;
    const std::string serial_;
    KtFiles files_;
    shared::RegisterFile register_;
    int recIndex_ = -1;
};

// The three note kinds of an analog unit (number, ring, ring over), each
// with its own counter.
class AnalogNotes {
  public:
    AnalogNotes(std::string serial, KmUnitIo& io) : serial_(std::move(serial)), io_(io) {}
    // "i" or "o" and the number; line number 1..4.
    void Number(const std::string& number, char kind, int lineNumber);
    // Line index 0..3.
    void Ring(int lineIndex);
    void Missed(int lineIndex);

  private:
    const std::string serial_;
    KmUnitIo& io_;
    int numberCounter_ = 0, ringCounter_ = 0, missedCounter_ = 0;
};

class TGetKMThread {
  public:
    static constexpr int kLines = 4;
    static constexpr std::size_t kBlockSize = 1028;
    static constexpr std::uint8_t kMark = 0xFE;
    static constexpr int kFrameSamples = 256;
    static constexpr int kQualityFrames = 300;
    static constexpr int kRingSize = 32000;
    static constexpr int kFlushSamples = 8000;
    static constexpr int kCallWithoutRing = 3000;
    static constexpr int kRingOverStates = 160;
    static constexpr std::uint32_t kZeroReadPauseMs = 10000;

    TGetKMThread(std::string serial, KmUnitIo& io);
    TGetKMThread(const TGetKMThread&) = delete;
    TGetKMThread& operator=(const TGetKMThread&) = delete;

    // The thread body on the unit's reader.
    static void Execute(UsbReader& reader, std::stop_token stop);

    // One read of the stream, continuing the state left by the one before.
    void HandleBlock(std::span<const std::uint8_t> block);
    // Writes what every open recording holds since its last flush; the files
    // stay open recordings (before a hand-over, at stop).
    void FlushAll();

    // Read-only views for tests.
    const RingInfo& Line(int k) const { return *lines_[static_cast<std::size_t>(k)]; }
    bool LineActive(int k) const { return lineActive_[static_cast<std::size_t>(k)]; }

  private:
    void HandleLineState(std::uint8_t state);
    void EndOrPause(int k);
    void ProcessSample(int k, std::uint8_t s);
    void OpenIncomingRecording(int k);
    void OpenRecording(int k);
    void FlushLine(int k);
    // Appends the sinceFlush samples that end at ringPos.
    KtCallFiles::Result WriteSinceFlush(int k);
    bool RecordingOpen(int k) const;
    void ReadLineEnables();
    void WriteNumberNote(const std::string& number, char kind, int lineNumber);
    void WriteRingNote(int lineIndex);
    void WriteMissedNote(int lineIndex);
    void FullReset(int k);

    const std::string serial_;
    KmUnitIo& io_;
    LineAnalysis analysis_;

    std::array<int, kLines> presence_{};
    std::array<int, kLines> flushCount_{};
    std::array<int, kLines> ringPos_{};
    std::array<int, kLines> sinceFlush_{};
    int activeLineCount_ = 0;
    std::array<int, kLines> activeLines_{};  // line numbers 1..4, lowest first
    std::array<bool, kLines> lineActive_{};
    std::array<bool, kLines> lineNamed_{};
    std::array<std::string, kLines> filePath_;
    std::array<bool, kLines> fileMade_{};
    // Samples of a ringing call that found the caller window full: they are
    // in the ring only, and its first flush writes them.
    std::array<int, kLines> pastWindow_{};
    std::array<std::unique_ptr<RingInfo>, kLines> lines_;
    std::array<std::unique_ptr<std::uint8_t[]>, kLines> rings_;

    std::optional<std::uint8_t> lastQuality_;
    AnalogNotes notes_;

    // The stream walk, kept across blocks.
    int frameCounter_ = 0;
    int fullFrames_ = 0;
    int samplesSinceMark_ = 0;
    int cursor_ = 1;
    bool stateDue_ = false;
    std::uint32_t tick_ = 0;
};

}  // namespace service
