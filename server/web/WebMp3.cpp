#include "server/web/WebMp3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/acm/Stream.h"
#include "platform/acm/WaveFile.h"
#include "shared/FdIo.h"
#include "shared/RecordTail.h"

namespace server::web {

namespace {

namespace acm = platform::acm;

// Source bytes read and converted at a time: one second of 8 kHz 16-bit
// stereo, as the player's converter always worked in.
constexpr std::size_t kBlock = 32000;
// Enough of a file's start to reach the data chunk past any extra chunks.
constexpr std::size_t kHeaderProbe = 4096;

void PutFrame(std::uint8_t*& p, const char* id, std::uint32_t size, const std::uint8_t* data) {
    std::memcpy(p, id, 4);
    p[4] = static_cast<std::uint8_t>(size >> 24);
    p[5] = static_cast<std::uint8_t>(size >> 16);
    p[6] = static_cast<std::uint8_t>(size >> 8);
    p[7] = static_cast<std::uint8_t>(size);
    p[8] = p[9] = 0;
    p += 10;
    if (data != nullptr) std::memcpy(p, data, size);
    p += size;  // absent data stays zero
}

Mp3Outcome Fail(Mp3Result r, std::string why) {
    Mp3Outcome o;
    o.result = r;
    o.error = std::move(why);
    return o;
}

}  // namespace

std::array<std::uint8_t, kId3HeaderSize> WriteId3Header() {
    std::array<std::uint8_t, kId3HeaderSize> h{};
    std::uint8_t* p = h.data();
    const std::uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // size 128 in 7-bit bytes
    std::memcpy(p, head, sizeof head);
    p += sizeof head;
    const std::uint8_t track[2] = {0, '1'};
    PutFrame(p, "TCON", 12, nullptr);
    PutFrame(p, "TRCK", 2, track);
    PutFrame(p, "TALB", 17, nullptr);
    PutFrame(p, "TYER", 5, nullptr);
    PutFrame(p, "TIT2", 15, nullptr);
    PutFrame(p, "TPE1", 17, nullptr);
    return h;
}

Mp3Outcome ConvertWavToMp3(const std::filesystem::path& wav, int out, std::stop_token stop) {
    const shared::OwnedFd src(::open(wav.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (src.fd < 0) return Fail(Mp3Result::kNotWave, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(Mp3Result::kNotWave, "not a regular file");
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeaderProbe)));
    if (!head.empty() && !shared::ReadAll(src.fd, head.data(), head.size()))
        return Fail(Mp3Result::kNotWave, "cannot read the header");
    std::string why;
    const auto info = acm::ReadWaveHeader(head, &why);
    if (!info) return Fail(Mp3Result::kNotWave, why);
    if (info->dataOffset > fileSize) return Fail(Mp3Result::kNotWave, "data chunk past the end of the file");

    // The audio is the data chunk as far as the file holds it; a chunk size of
    // 0 (a header never completed) takes what follows.
    std::uint64_t audio = fileSize - info->dataOffset;
    if (info->dataSize != 0 && info->dataSize <= audio) {
        audio = info->dataSize;
    } else if (audio >= shared::kRecordTailSize) {
        // A chunk size that is 0 or claims more than the file holds cannot
        // tell where the audio ends: a record's trailer is still never audio.
        std::uint8_t tail[shared::kRecordTailSize];
        if (::pread(src.fd, tail, sizeof tail, static_cast<off_t>(fileSize - sizeof tail)) ==
                static_cast<ssize_t>(sizeof tail) &&
            shared::ParseRecordTail(std::span<const std::uint8_t>(tail, sizeof tail)))
            audio -= shared::kRecordTailSize;
    }

    const acm::WaveFormat target = acm::WaveFormat::Mp3(info->format.channels, kWebMp3Kbps);
    acm::Error err = acm::Error::kNone;
    auto stream = acm::Stream::Open(info->format, target, &err);
    if (!stream) return Fail(Mp3Result::kNotWave, std::string("format not convertible: ") + std::string(acm::ErrorText(err)));

    Mp3Outcome o;
    const auto tag = WriteId3Header();
    if (!shared::WriteAll(out, tag.data(), tag.size()))
        return Fail(Mp3Result::kWriteFailed, std::strerror(errno));
    o.mp3Bytes = tag.size();

    std::vector<std::uint8_t> in(kBlock), mp3;
    std::uint64_t left = audio;
    off_t at = static_cast<off_t>(info->dataOffset);
    unsigned flags = acm::kConvertStart;
    while (left > 0) {
        if (stop.stop_requested()) return Fail(Mp3Result::kStopped, "stopped");
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        ssize_t got;
        do got = ::pread(src.fd, in.data(), n, at);
        while (got < 0 && errno == EINTR);
        if (got <= 0) break;  // the file shrank: convert what was there
        mp3.clear();
        err = stream->Convert(std::span(in.data(), static_cast<std::size_t>(got)), mp3, flags);
        if (err != acm::Error::kNone) return Fail(Mp3Result::kCodecFailed, std::string(acm::ErrorText(err)));
        flags = 0;
        if (!mp3.empty() && !shared::WriteAll(out, mp3.data(), mp3.size()))
            return Fail(Mp3Result::kWriteFailed, std::strerror(errno));
        o.mp3Bytes += mp3.size();
        left -= static_cast<std::uint64_t>(got);
        at += got;
    }
    if (audio > 0) {
        mp3.clear();
        err = stream->Flush(mp3);
        if (err != acm::Error::kNone) return Fail(Mp3Result::kCodecFailed, std::string(acm::ErrorText(err)));
        if (!mp3.empty() && !shared::WriteAll(out, mp3.data(), mp3.size()))
            return Fail(Mp3Result::kWriteFailed, std::strerror(errno));
        o.mp3Bytes += mp3.size();
    }
    o.result = Mp3Result::kDone;
    return o;
}

}  // namespace server::web
