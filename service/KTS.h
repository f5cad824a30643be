// The recording state of one KTS unit: a KT unit (four ports of two stereo
// A-law channels) that can also send its stream over Ethernet. A KTS object
// is fed with blocks of the unit's stream by its USB reader (GetKTSThread,
// the reader's own object) or, for a unit in Ethernet mode, by the frame
// dispatch (the unit's Ethernet object in TForm1::ktsUnits, fed through
// TForm1::FeedKtsUnit). It records exactly as a KT reader does, through the
// same decoder and files.
//
// One recorder per unit at a time: a USB reader records its blocks unless
// its unit is in Ethernet mode (2); the unit's Ethernet object drops its
// blocks while a USB reader of the unit runs in any other mode. So a unit
// is never recorded twice, whichever way its stream comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "service/KtDecoder.h"
#include "service/KtFiles.h"

namespace service {

class TForm1;

class KTS {
  public:
    static constexpr std::size_t kBlockSize = 640;

    // `owner` is whose recordings these are for the hand-over at a loss
    // (the USB reader for its own object; nullptr: the object itself, for
    // an Ethernet object). count.txt is read here.
    KTS(TForm1& hub, const void* owner, std::string serial);
    ~KTS();
    KTS(const KTS&) = delete;
    KTS& operator=(const KTS&) = delete;

    // One block of exactly 640 bytes of the unit's stream (others are
    // dropped). Never fails towards its caller: file problems are logged.
    void HandleBlock(std::span<const std::uint8_t> block);
    // Writes what every open recording holds since its last flush.
    void FlushAll();
    // The unit went silent: every open call is flushed and finished.
    void FinishCalls();

    const std::string serial;
    // Set while a USB reader of this unit records its own blocks (mode not
    // 2); the Ethernet object then drops its input.
    std::atomic<bool> usbRecords{false};

  private:
    TForm1& hub_;
    std::mutex m_;  // the frame dispatch feeds; presence and stop finish and flush
    KtSteps steps_;
    KtFiles files_;
    std::unique_ptr<KtDecoder> decoder_;
};

}  // namespace service
