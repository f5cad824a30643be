// The recording logic of one KM4 unit: four analog lines, 8-bit PCM at 8000
// samples per second each, carried in 160-byte blocks of 40 groups (byte j of
// a group is a sample of line j+1). Over USB the unit's reader feeds it
// (GetKM4Thread), over Ethernet the frame dispatch does (the object made by
// RegisterIpDevice, fed through TForm1::FeedKm4Unit).
//
// A sample of 8 or less is silence, 9 or more activity; a line whose
// activity count reaches 50 takes part in a call until it falls back to 0.
// While it does, the analog line analysis runs on it as on a KM line:
// ringing calls are recorded from the caller-number window on (after the
// caller-number burst when one was decoded), calls without ringing from
// their first sample. The line buffer of 8000 samples is the unit of
// flushing. The unit can play an announcement into each line's call
// (PlayAnnouncements), one packet per block of the unit's data.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/GetKMThread.h"
#include "service/LineAnalysis.h"

namespace service {

// An announcement as loaded for one line's call.
struct Announcement {
    std::vector<std::uint8_t> samples;  // the WAV's bytes from offset 44
    int delaySeconds = 0;
};

// Announcement files larger than this are refused (about 35 minutes).
inline constexpr std::uint64_t kMaxAnnouncementFile = 16u << 20;

// Reads the settings file at `settingsPath` and the WAV it names. Nothing
// when the settings file is missing; refusals (a path of 528 bytes or more,
// a file shorter than its path, a WAV that is not a regular file, too
// large, or not PCM mono 8-bit 8000 Hz) are logged through `log` once.
// Neither file is waited for: a FIFO or a device is refused, not read.
std::optional<Announcement> LoadAnnouncement(const std::string& settingsPath,
                                             const std::function<void(std::string_view)>& log);

// Where a unit's announcement packets go: the USB handle, or the Ethernet
// unit's sender.
class AnnouncementOut {
  public:
    virtual ~AnnouncementOut() = default;
    // True when the previous packet was taken (always for USB).
    virtual bool Free() = 0;
    virtual void Send(std::span<const std::uint8_t> packet) = 0;
};

class KM4 {
  public:
    static constexpr int kLines = 4;
    static constexpr std::size_t kBlockSize = 160;
    static constexpr int kGroups = 40;
    static constexpr int kBufferSize = 8000;
    static constexpr int kActivityTop = 50;
    static constexpr std::uint8_t kSilence = 8;  // a sample of 8 or less is silence
    static constexpr int kRingOverSamples = 2000;
    static constexpr int kDroppedRest = 50;  // a rest of this many samples or fewer is not written
    static constexpr int kCallWithoutRing = 3000;
    static constexpr int kSkipAfterClock = 4800;
    static constexpr std::size_t kUsbPacket = 169;
    static constexpr std::size_t kUdpPacket = 162;

    // `counter` is the packet counter that every KM4 unit of the service
    // shares. `out` may be nullptr (no announcements are sent).
    KM4(std::string serial, KmUnitIo& io, std::string managerFolder, bool usbLink,
        std::atomic<std::uint8_t>& counter, AnnouncementOut* out);
    KM4(const KM4&) = delete;
    KM4& operator=(const KM4&) = delete;

    // One block of the unit's data; a block of another size is dropped.
    void ProcessBlock(std::span<const std::uint8_t> block);
    void ProcessSample(std::uint8_t s, int line);
    // One announcement step (after each block of the unit's data).
    void PlayAnnouncements();
    // Writes what every open recording holds in its line buffer; the
    // recordings stay open (at stop).
    void FlushAll();
    // Writes and hands over every open recording and starts every line
    // afresh (the unit was lost or went silent).
    void FinishCalls();

    const std::string& Serial() const { return serial_; }

    // Read-only views for tests.
    const RingInfo& Line(int k) const { return *lines_[static_cast<std::size_t>(k)]; }
    bool LineActive(int k) const { return lineActive_[static_cast<std::size_t>(k)]; }
    int CallKind(int k) const { return callKind_[static_cast<std::size_t>(k)]; }

  private:
    void EndCall(int k);
    void FullReset(int k);
    void DropAnnouncement(int k);
    void LineSteps(int k, std::uint8_t s);
    void OpenIncomingRecording(int k, int skip);
    void OpenRecording(int k);
    void FlushLine(int k, int count);
    void WriteNumberNote(const std::string& number, char kind, int lineNumber);
    void WriteRingNote(int lineIndex);
    void WriteMissedNote(int lineIndex);

    const std::string serial_;
    KmUnitIo& io_;
    const std::string managerFolder_;
    const bool usbLink_;
    std::atomic<std::uint8_t>& counter_;
    AnnouncementOut* out_;
    LineAnalysis analysis_;

    std::array<int, kLines> playPos_{};
    std::array<int, kLines> playDelay_{};
    std::array<std::vector<std::uint8_t>, kLines> playData_;
    // The line's announcement was looked for in this call (a missing or
    // refused file is not opened again until the next call).
    std::array<bool, kLines> playLoaded_{};
    std::array<int, kLines> activity_{};
    std::array<int, kLines> bufFill_{};
    std::array<bool, kLines> lineActive_{};
    std::array<std::uint32_t, kLines> activeSince_{};
    bool sendReady_ = true;
    std::array<std::string, kLines> filePath_;
    std::array<bool, kLines> fileMade_{};
    std::array<bool, kLines> recordingOn_{};
    std::array<int, kLines> callKind_{2, 2, 2, 2};
    // Samples of a ringing call that found the caller window full: in the
    // line buffer only, kept for the first flush.
    std::array<int, kLines> pastWindow_{};
    std::array<std::unique_ptr<RingInfo>, kLines> lines_;
    std::array<std::unique_ptr<std::uint8_t[]>, kLines> lineBuffers_;
    AnalogNotes notes_;
    std::uint32_t tick_ = 0;
};

}  // namespace service
