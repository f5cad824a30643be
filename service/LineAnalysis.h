// Signal analysis of analog subscriber lines (unsigned 8-bit PCM, 8000
// samples per second, 128 the zero line): ring detection, the calling number
// that the exchange sends in FSK between the first rings, and the DTMF digits
// dialled on a call that began without ringing.
//
// One LineAnalysis belongs to one unit; each line has its own RingInfo. The
// analysis writes nothing itself: it tells its caller when a ring burst was
// seen, when the caller-number window opened, and when a line's number was
// set or grew, and the caller writes the notes and files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace service {

// The analysis state of one line in one call.
struct RingInfo {
    static constexpr int kWindowSize = 56000;       // caller-number window: 7 s
    static constexpr int kBurstSize = 4000;         // samples kept of one tone burst
    static constexpr std::size_t kMaxNumber = 126;  // digits a note can carry ("o" + digits <= 127 bytes)

    int dtmfPos = 0;       // samples of this call examined by ScanDtmf
    int idleCount = 0;     // idle counter of a ringing line without a recording
    int burstFill = 0;     // samples held in burst
    int lastDigitPos = 0;  // dtmfPos at the end of the last burst that gave a digit
    int burstStart = -1;   // dtmfPos where the current burst began; -1: none
    int lastLoudPos = -400;
    int state = 0;  // 0 idle, 1 ringing, 2 active (began without ringing)
    int lineSamples = 0;
    int jumpCount = 0;
    int ringCount = 0;
    int quietCount = 0;
    int lastJumpPos = 0;
    int windowFill = 0;
    std::uint32_t windowTick = 0;  // tick at which the caller-number window opened
    bool windowOpen = false;       // the window is open (a tick of 0 is a tick like any other)
    bool recordingOpen = false;
    bool collectingBurst = false;
    bool dtmfDone = false;
    std::array<std::uint8_t, kWindowSize> window{};
    std::array<std::uint8_t, 3> history{};  // the three previous samples, oldest first
    std::array<std::uint8_t, kBurstSize> burst{};
    std::string callNumber;

    // Back to the values of a call's start (the window's bytes are left).
    void ResetCall();
    // The newest sample into history; one more sample of the line.
    void Shift(std::uint8_t s) {
        history[0] = history[1];
        history[1] = history[2];
        history[2] = s;
        ++lineSamples;
    }
};

class LineAnalysis {
  public:
    static constexpr int kTones = 9;
    static constexpr int kBlock = 240;                // Goertzel block length
    static constexpr std::uint32_t kWindowMs = 6000;  // how long the caller window collects
    static constexpr int kDtmfWindow = 2000;          // samples per ScanDtmf
    static constexpr int kScanLimit = 120000;         // samples after the last digit the scan goes on
    static constexpr int kLoud = 235;                 // a loud sample is above this
    static constexpr int kMinBurst = 400;             // shortest tone burst that gives a digit
    static constexpr int kBurstGap = 120;             // quiet samples that end a burst

    LineAnalysis();

    struct RingEvents {
        bool ringBurst = false;     // four level jumps at ring spacing
        bool windowOpened = false;  // 200 quiet samples after a ring burst
    };
    // One step of ring detection for one sample, before the sample is shifted
    // into the line's history.
    RingEvents TrackRing(RingInfo& line, std::uint8_t s, std::uint32_t tick);

    // The level that FSK crossings are counted at: the mean of the first long
    // quiet run (3000 samples within 4 of each other), else 127.
    static int MeasureFskLevel(std::span<const std::uint8_t> samples);

    // Decodes the caller-number message: "c" and the digits, or "" / "c".
    // `clockStart` (when given) gets the sample at which the bit clock began
    // plus 4800, and is left alone when no bit clock started.
    std::string DemodulateFsk(std::span<const std::uint8_t> samples, int level, int offset,
                              int* clockStart = nullptr);
    // One bit slot; true when the number is complete.
    bool DecodeFskByte(std::span<const std::uint8_t> slot, int level);

    // Up to three demodulations of the window, the choice of the result, and
    // the line's callNumber set when it was empty. True when it was set then
    // (the caller writes the "i" note with it, also when it is empty).
    bool DecodeCallerNumber(RingInfo& line, std::span<const std::uint8_t> window, int* clockStart = nullptr);

    // The DTMF detector.
    void InitGoertzel();
    std::array<float, kTones> RunGoertzel(std::span<const std::uint8_t, kBlock> block) const;
    char DetectDtmfDigit(std::span<const std::uint8_t, kBlock> block) const;
    char DecodeDtmfBlock(const RingInfo& line) const;

    // Scans the line's 2000-sample DTMF window. `digitAdded` tells that a
    // digit was appended to callNumber (the caller writes the "o" note).
    // Returns true when the scan of this call is over.
    bool ScanDtmf(RingInfo& line, bool& digitAdded);
    // One sample of a line that dials (state 2): collects the DTMF window and
    // scans it when full. True when a digit was appended to callNumber.
    bool DialledSample(RingInfo& line, std::uint8_t sample);

    // The decoder's state, for tests and the fuzz target.
    int AnnouncedLength() const { return announcedLength_; }
    int DigitCount() const { return digitCount_; }

    static constexpr std::array<int, kTones> kToneTable = {697, 770, 852, 941, 1209, 1336, 1477, 1633, 1800};

  private:
    // caller-number decoder
    std::array<std::uint8_t, 10> bits_{};
    int bitCount_ = 0;
    std::uint8_t prevByte_ = 0;
    int announcedLength_ = 0;
    int digitCount_ = 0;
    std::string text_;
    // DTMF detector
    std::array<float, kTones> coefficients_{};
};

}  // namespace service
