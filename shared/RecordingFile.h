// One recording file in TempData as it grows: created with its header, then
// every flush appends the new audio and rewrites the header with the true
// sizes, so the file on disk is a valid WAV up to its last flush. The file is
// opened for each flush and closed again, so readers (the archive manager,
// live listening) may open it at any time. No threads here: the recording
// service finishes a file by renaming it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shared/WavHeader.h"

namespace shared {

class RecordingFile {
  public:
    enum class Result {
        Ok,
        Exists,       // create: a file of that name is there; it was not touched
        CannotOpen,   // the file could not be created or opened
        WriteFailed,  // opened, but a write failed
        Full,         // append: the audio would not fit into the header's 32-bit sizes
    };

    // Creates `path` (never replacing a file) holding the header for
    // `placeholderDataSize` bytes of audio. `maxDataSize` bounds the audio
    // the file may hold (the 32-bit sizes of the header by default).
    static Result Create(const std::string& path, WavHeaderForm form, const WavFormat& format,
                         std::uint32_t placeholderDataSize, std::optional<RecordingFile>& out,
                         std::uint32_t maxDataSize = 0);

    // Appends `first` then `second` at the end of the file and rewrites the
    // header for the audio the file then holds. Refuses (Full) audio that
    // would pass the bound; nothing is written then. When the audio cannot
    // be written whole (a full disk), the file is cut back to the audio the
    // header counts, so no stray bytes ever follow it.
    Result Append(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {});

    const std::string& Path() const { return path_; }
    std::uint32_t DataSize() const { return dataSize_; }
    // Audio bytes that may still be appended.
    std::uint64_t Room() const { return maxDataSize_ - dataSize_; }
    WavHeaderForm Form() const { return form_; }
    const WavFormat& Format() const { return format_; }

  private:
    RecordingFile(std::string path, WavHeaderForm form, const WavFormat& format, std::uint32_t maxDataSize);

    std::string path_;
    WavHeaderForm form_;
    WavFormat format_;
    std::uint32_t maxDataSize_;
    std::uint32_t dataSize_ = 0;
};

}  // namespace shared
