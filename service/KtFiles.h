// The call files of one unit of the KT and E1 families: one call recording
// per channel, named by the unit's serial and the channel's name (KT: its
// code, E1: its number), in the stereo A-law form with the 46-byte header
// and the placeholder data size 128000 until the first flush.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/KtDecoder.h"
#include "service/Recordings.h"

namespace service {

class TForm1;

class KtFiles : public KtCallFiles {
  public:
    static constexpr std::uint32_t kPlaceholderDataSize = 128000;

    // `owner` is the reader (or unit object) whose recordings these are.
    KtFiles(TForm1& hub, const void* owner, const std::string& serial);
    // The same for another family: one recording per channel name, index k
    // naming channels[k], each of `kind` (A-law stereo when not given).
    KtFiles(TForm1& hub, const void* owner, const std::string& serial, const CallRecording::Kind& kind,
            const std::vector<std::string>& channels);
    KtFiles(TForm1& hub, const void* owner, const std::string& serial, const std::vector<std::string>& channels);
    // The names "1" .. "n".
    static std::vector<std::string> NumberedChannels(int n);

    Result Begin(int k, std::string& path) override;
    Result Append(int k, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
    void End(int k) override;

  private:
    std::vector<std::unique_ptr<CallRecording>> calls_;
    std::vector<std::uint8_t> joined_;  // a flush that wraps around the ring, in one piece
};

}  // namespace service
