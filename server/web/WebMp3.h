// Conversion of an archived recording into the MP3 file the web player
// plays: a fixed 138-byte ID3 tag, then MPEG Layer-3 audio at 2000 bytes a
// second per stream, in the recording's own channel count. The audio is the
// data chunk of the WAVE file and nothing after it (an archived record ends
// in its 200-byte trailer, which must never be played); every archive format
// the codec layer reads is converted straight to MP3, and no part-second is
// dropped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace server::web {

inline constexpr std::size_t kId3HeaderSize = 138;
// The bit rate of the player's MP3: 2000 bytes a second.
inline constexpr unsigned kWebMp3Kbps = 16;

// The ID3 version 2.3 tag written before the audio: six frames, all but the
// track number ("1") empty.
std::array<std::uint8_t, kId3HeaderSize> WriteId3Header();

enum class Mp3Result {
    kDone,
    kNotWave,       // the source cannot be opened, is no regular file or no WAVE file of a readable format
    kWriteFailed,   // the output could not be written
    kCodecFailed,   // the codec layer failed part-way
    kStopped,       // the stop token was set; the output is incomplete
};

struct Mp3Outcome {
    Mp3Result result = Mp3Result::kNotWave;
    std::string error;           // why, for the log, when not kDone
    std::uint64_t mp3Bytes = 0;  // bytes written, the tag included
};

// Converts the WAVE file at `wav` (opened read-only, never through a link)
// and writes the MP3 to the descriptor `out` from its current position. The
// source is read in blocks; the stop token is checked between them.
Mp3Outcome ConvertWavToMp3(const std::filesystem::path& wav, int out, std::stop_token stop = {});

}  // namespace server::web
