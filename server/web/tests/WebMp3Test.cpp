#include "server/web/WebMp3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AcmTestSupport.h"
#include "platform/acm/WaveFile.h"
#include "server/web/Mp3Cache.h"
#include "shared/FdIo.h"

namespace server::web {
namespace {

using namespace platform::acm;
using acmtest::Bytes;
using acmtest::Tone;

std::vector<std::uint8_t> ReadAllOf(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        at += n;
    }
    return out;
}

std::vector<std::uint8_t> ReadPath(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    auto v = ReadAllOf(fd);
    ::close(fd);
    return v;
}

// A WAVE file of `format` holding `frames` frames of the test tone, with a
// 200-byte record trailer after the data chunk when asked.
std::vector<std::uint8_t> MakeRecord(const WaveFormat& format, std::size_t frames, bool trailer) {
    std::vector<std::uint8_t> audio;
    if (frames > 0) {
        EXPECT_EQ(ConvertAll(WaveFormat::Pcm(format.channels, 16), format, Bytes(Tone(frames, format.channels)), audio),
                  Error::kNone);
    }
    auto file = MakeWaveHeader(format, static_cast<std::uint32_t>(audio.size()));
    file.insert(file.end(), audio.begin(), audio.end());
    if (trailer) {
        std::vector<std::uint8_t> tail(200, ' ');
        tail[0] = '1';
        std::memcpy(tail.data() + 1, "NUM", 3);
        file.insert(file.end(), tail.begin(), tail.end());
    }
    return file;
}

struct Converted {
    Mp3Outcome outcome;
    std::vector<std::uint8_t> bytes;
};

Converted Convert(const std::filesystem::path& wav) {
    char name[] = "/tmp/pkwebmp3-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    Converted c;
    c.outcome = ConvertWavToMp3(wav, fd);
    c.bytes = ReadAllOf(fd);
    ::close(fd);
    return c;
}

// Frames the MP3 audio after the tag decodes to, and the channel count of
// its first frame header.
std::pair<std::size_t, int> DecodeMp3(const std::vector<std::uint8_t>& mp3, std::uint16_t channels) {
    std::span<const std::uint8_t> audio(mp3.data() + kId3HeaderSize, mp3.size() - kId3HeaderSize);
    if (audio.empty()) return {0, 0};
    const int mode = (audio.size() > 3) ? (audio[3] >> 6) : -1;
    std::vector<std::int16_t> pcm;
    EXPECT_EQ(DecodeToPcm16(WaveFormat::Mp3(channels, kWebMp3Kbps), audio, pcm), Error::kNone);
    return {pcm.size() / channels, mode == 3 ? 1 : 2};
}

TEST(Id3Header, FixedBytes) {
    const auto h = WriteId3Header();
    const std::uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(h.data(), head, 10));
    // Frames follow one another: id, big-endian size, two flag bytes, data.
    std::size_t at = 10;
    const std::pair<const char*, std::uint32_t> frames[] = {{"TCON", 12}, {"TRCK", 2},  {"TALB", 17},
                                                            {"TYER", 5},  {"TIT2", 15}, {"TPE1", 17}};
    for (const auto& [id, size] : frames) {
        EXPECT_EQ(0, std::memcmp(h.data() + at, id, 4)) << id;
        EXPECT_EQ((std::uint32_t(h[at + 4]) << 24) | (h[at + 5] << 16) | (h[at + 6] << 8) | h[at + 7], size) << id;
        if (std::string(id) == "TRCK") {
            EXPECT_EQ(h[at + 10], 0);
            EXPECT_EQ(h[at + 11], '1');
        }
        at += 10 + size;
    }
    EXPECT_EQ(at, kId3HeaderSize);
    EXPECT_EQ(h[136], 0);
    EXPECT_EQ(h[137], 0);
}

struct Case {
    const char* name;
    WaveFormat format;
};

class EveryArchiveFormat : public ::testing::TestWithParam<Case> {};

// Each archive format at several lengths plays at its own length and channel
// count; the trailer after the data chunk never reaches the MP3.
TEST_P(EveryArchiveFormat, ConvertsTheDataChunkAtItsLength) {
    const WaveFormat& f = GetParam().format;
    const auto dir = acmtest::TempDir(std::string("conv-") + GetParam().name);
    const std::size_t lengths[] = {0, 500, 84000, 512160};  // none, 1000 bytes of PCM16, 10.5 s, 64.02 s
    for (const std::size_t frames : lengths) {
        SCOPED_TRACE(frames);
        const auto with = dir / "with.wav", without = dir / "without.wav";
        const auto record = MakeRecord(f, frames, true);
        acmtest::WriteFile(with, record);
        const auto plain = MakeRecord(f, frames, false);
        acmtest::WriteFile(without, plain);

        const auto a = Convert(with), b = Convert(without);
        ASSERT_EQ(a.outcome.result, Mp3Result::kDone) << a.outcome.error;
        ASSERT_EQ(b.outcome.result, Mp3Result::kDone) << b.outcome.error;
        EXPECT_EQ(a.bytes, b.bytes) << "the trailer changed the MP3";
        ASSERT_GE(a.bytes.size(), kId3HeaderSize);
        EXPECT_EQ(0, std::memcmp(a.bytes.data(), WriteId3Header().data(), kId3HeaderSize));
        EXPECT_EQ(a.outcome.mp3Bytes, a.bytes.size());

        // What the source itself decodes to is the length to reach.
        const auto decoded = DecodeWave(plain);
        ASSERT_TRUE(decoded);
        const std::size_t sourceFrames = decoded->pcm.size() / f.channels;
        const auto [mp3Frames, mp3Channels] = DecodeMp3(a.bytes, f.channels);
        if (sourceFrames == 0) {
            EXPECT_EQ(a.bytes.size(), kId3HeaderSize);
            continue;
        }
        EXPECT_EQ(mp3Channels, f.channels);
        EXPECT_GE(mp3Frames, sourceFrames);
        EXPECT_LE(mp3Frames, sourceFrames + 2400) << "more than 0.3 s added";
        if (frames >= 84000) {
            // 2000 bytes a second per stream, within a frame's rounding.
            const double seconds = double(sourceFrames) / 8000;
            const double rate = double(a.bytes.size() - kId3HeaderSize) / seconds;
            EXPECT_NEAR(rate, 2000.0, 120.0);
        }
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryArchiveFormat,
    ::testing::Values(Case{"pcm8mono", WaveFormat::Pcm(1, 8)}, Case{"pcm8stereo", WaveFormat::Pcm(2, 8)},
                      Case{"pcm16mono", WaveFormat::Pcm(1, 16)}, Case{"pcm16stereo", WaveFormat::Pcm(2, 16)},
                      Case{"alawmono", WaveFormat::ALaw(1)}, Case{"alawstereo", WaveFormat::ALaw(2)},
                      Case{"mulaw", WaveFormat::MuLaw(2)}, Case{"imamono", WaveFormat::ImaAdpcm(1)},
                      Case{"imastereo", WaveFormat::ImaAdpcm(2)}, Case{"msadpcm", WaveFormat::MsAdpcm(1)},
                      Case{"gsm", WaveFormat::Gsm610()}, Case{"g729", WaveFormat::G729(2)},
                      Case{"mp3", WaveFormat::Mp3(1, 16)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConvertWavToMp3, RefusesWhatIsNoWaveFile) {
    const auto dir = acmtest::TempDir("refuse");
    const std::vector<std::uint8_t> junk(300, 'x');
    acmtest::WriteFile(dir / "junk.wav", junk);
    std::filesystem::create_symlink(dir / "junk.wav", dir / "link.wav");
    ::mkfifo((dir / "fifo.wav").c_str(), 0600);
    for (const char* name : {"junk.wav", "link.wav", "fifo.wav", "missing.wav"}) {
        const auto c = Convert(dir / name);
        EXPECT_EQ(c.outcome.result, Mp3Result::kNotWave) << name;
        EXPECT_TRUE(c.bytes.empty()) << name;
    }
    std::filesystem::remove_all(dir);
}

TEST(ConvertWavToMp3, StopsBetweenBlocks) {
    const auto dir = acmtest::TempDir("stop");
    acmtest::WriteFile(dir / "r.wav", MakeRecord(WaveFormat::ALaw(2), 8000 * 20, true));
    std::stop_source stop;
    stop.request_stop();
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ConvertWavToMp3(dir / "r.wav", fd, stop.get_token()).result, Mp3Result::kStopped);
    ::close(fd);
    std::filesystem::remove_all(dir);
}

// The cache's tests use a fake converter that counts and can be held.
struct FakeConverter {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> fail{false};
    Mp3Cache::Converter Fn() {
        return [this](const std::filesystem::path& wav, int out, std::stop_token stop) {
            ++calls;
            while (hold && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Mp3Outcome o;
            if (stop.stop_requested()) {
                o.result = Mp3Result::kStopped;
                return o;
            }
            if (fail) {
                o.result = Mp3Result::kNotWave;
                return o;
            }
            const auto body = ReadPath(wav);
            EXPECT_TRUE(shared::WriteAll(out, body.data(), body.size()));
            o.result = Mp3Result::kDone;
            o.mp3Bytes = body.size();
            return o;
        };
    }
};

std::size_t FilesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(Mp3Cache, ConcurrentRequestsShareOneConversion) {
    const auto dir = acmtest::TempDir("cache-one");
    const std::vector<std::uint8_t> body(5000, 7);
    acmtest::WriteFile(dir / "r.wav", body);
    FakeConverter fake;
    fake.hold = true;
    Mp3Cache cache({dir / "cache", 1 << 20}, fake.Fn());
    std::vector<std::jthread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            const auto got = cache.Get(dir / "r.wav");
            if (got.mp3 && ReadAllOf(got.mp3->Fd()) == body) ++served;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.hold = false;
    clients.clear();
    EXPECT_EQ(served, 8);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(cache.Get(dir / "r.wav").outcome.result, Mp3Result::kDone);
    EXPECT_EQ(fake.calls, 1) << "served from the cache";
    std::filesystem::remove_all(dir);
}

TEST(Mp3Cache, ChangedSourceConvertsAgainAndFailuresAreNotKept) {
    const auto dir = acmtest::TempDir("cache-change");
    FakeConverter fake;
    Mp3Cache cache({dir / "cache", 1 << 20}, fake.Fn());
    acmtest::WriteFile(dir / "r.wav", std::vector<std::uint8_t>(100, 1));
    const auto first = cache.Get(dir / "r.wav");
    acmtest::WriteFile(dir / "r.wav", std::vector<std::uint8_t>(120, 2));
    const auto second = cache.Get(dir / "r.wav");
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(ReadAllOf(second.mp3->Fd()), std::vector<std::uint8_t>(120, 2));
    EXPECT_EQ(ReadAllOf(first.mp3->Fd()), std::vector<std::uint8_t>(100, 1)) << "a holder keeps its file";

    fake.fail = true;
    acmtest::WriteFile(dir / "bad.wav", std::vector<std::uint8_t>(10, 3));
    EXPECT_FALSE(cache.Get(dir / "bad.wav").mp3);
    EXPECT_FALSE(cache.Get(dir / "bad.wav").mp3);
    EXPECT_EQ(fake.calls, 4) << "a failure is tried again, not cached";
    EXPECT_EQ(FilesIn(dir / "cache"), 1u) << "only the current MP3 of r.wav is left";
    std::filesystem::remove_all(dir);
}

TEST(Mp3Cache, EvictsLeastRecentlyUsedWithoutCuttingAHolder) {
    const auto dir = acmtest::TempDir("cache-lru");
    FakeConverter fake;
    Mp3Cache cache({dir / "cache", 2500}, fake.Fn());
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) acmtest::WriteFile(dir / n, std::vector<std::uint8_t>(1000, n[0]));
    const auto a = cache.Get(dir / "a.wav");
    cache.Get(dir / "b.wav");
    cache.Get(dir / "a.wav");  // a is now the more recent
    cache.Get(dir / "c.wav");  // over the limit: b goes
    EXPECT_EQ(fake.calls, 3);
    EXPECT_LE(cache.CachedBytes(), 2500u);
    cache.Get(dir / "a.wav");
    EXPECT_EQ(fake.calls, 3) << "a stayed";
    cache.Get(dir / "b.wav");
    EXPECT_EQ(fake.calls, 4) << "b was evicted";
    // a has been evicted meanwhile, but its holder still reads it whole.
    EXPECT_EQ(ReadAllOf(a.mp3->Fd()), std::vector<std::uint8_t>(1000, 'a'));
    std::filesystem::remove_all(dir);
}

TEST(Mp3Cache, StopDuringAConversionLeavesNoFile) {
    const auto dir = acmtest::TempDir("cache-stop");
    FakeConverter fake;
    fake.hold = true;
    Mp3Cache cache({dir / "cache", 1 << 20}, fake.Fn());
    acmtest::WriteFile(dir / "r.wav", std::vector<std::uint8_t>(100, 1));
    std::stop_source stop;
    Mp3Cache::Lookup got;
    std::jthread t([&] { got = cache.Get(dir / "r.wav", stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    t.join();
    EXPECT_FALSE(got.mp3);
    EXPECT_EQ(got.outcome.result, Mp3Result::kStopped);
    EXPECT_EQ(FilesIn(dir / "cache"), 0u);
    std::filesystem::remove_all(dir);
}

// A real conversion through the cache: the cached file is the converter's output.
TEST(Mp3Cache, ServesTheRealConversion) {
    const auto dir = acmtest::TempDir("cache-real");
    acmtest::WriteFile(dir / "r.wav", MakeRecord(WaveFormat::ALaw(2), 8000 * 3 + 123, true));
    Mp3Cache cache({dir / "cache"});
    const auto got = cache.Get(dir / "r.wav");
    ASSERT_TRUE(got.mp3) << got.outcome.error;
    EXPECT_EQ(ReadAllOf(got.mp3->Fd()), Convert(dir / "r.wav").bytes);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace server::web
