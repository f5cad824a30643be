#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "shared/RecordingFile.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"

using namespace shared;
namespace fs = std::filesystem;

TEST(RecordingNameTest, NamesOfEveryFamilyInBothLengths) {
    const DateTime t{2024, 3, 5, 9, 7, 2, 0};
    const struct {
        const char* serial;
        std::string channel;
        const char* name;
    } cases[] = {
        {"VARNET_KM100001", LineChannelText(4), "305.03.2024 09 07 02 VARNET_KM100001 - 4.wav"},
        {"VARNET_KS100003", LineChannelText(30), "305.03.2024 09 07 02 VARNET_KS100003 - 30.wav"},
        {"VARNET_KT100005", KtChannelCode(3, 2), "305.03.2024 09 07 02 VARNET_KT100005 - 32.wav"},
        {"VARNET_KT100005", KtChannelCode(1, 1), "305.03.2024 09 07 02 VARNET_KT100005 - 11.wav"},
        {"VARNET_KVO00300", SlotChannelText(9), "305.03.2024 09 07 02 VARNET_KVO00300 - 10.wav"},
        {"VARNET_KVO00300", SlotChannelText(0), "305.03.2024 09 07 02 VARNET_KVO00300 - 1.wav"},
    };
    for (const auto& c : cases) {
        const std::string name = RecordingFileName{'3', t, c.serial, c.channel}.Make();
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(name.size(), c.channel.size() == 1 ? 44u : 45u) << name;
        EXPECT_EQ(SerialOfRecordingName(name), c.serial);
        const auto back = RecordingFileName::Parse(WithState(name, '0'));
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->state, '0');
        EXPECT_EQ(back->channel, c.channel);
    }
}

TEST(RecordingNameTest, OnlySerialCharactersAreAccepted) {
    const struct {
        const char* serial;
        bool ok;
    } cases[] = {
        {"VARNET_KT100005", true},  {"VARNET_K1O09999", true},   {"VARNET-kt10000a", true},
        {"VARNET_KT10000", false},  {"VARNET_KT1000050", false}, {"VARNET_KT10/005", false},
        {"VARNET_KT10 005", false}, {"VARNET_KT10.005", false},  {"VARNET_KT1000\n5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidSerialText(c.serial), c.ok) << c.serial;
}

TEST(WavHeaderTest, GoldenHeaderOfEachAudioForm) {
    const struct {
        WavHeaderForm form;
        WavFormat format;
        std::vector<std::uint8_t> fmtBody;  // bytes 20 .. end of the format chunk
    } cases[] = {
        {WavHeaderForm::Short44,
         WavFormat::Pcm8Mono(),
         {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0}},
        {WavHeaderForm::Long46,
         WavFormat::ALawStereo(),
         {6, 0, 2, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 8, 0, 0, 0}},
        {WavHeaderForm::Long46,
         WavFormat::MuLawStereo(),
         {7, 0, 2, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 8, 0, 0, 0}},
        {WavHeaderForm::Long46,
         WavFormat::G729Stereo(),
         {0x83, 0, 2, 0, 0x40, 0x1F, 0, 0, 0xD0, 0x07, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const bool longForm = c.form == WavHeaderForm::Long46;
        std::vector<std::uint8_t> want = {'R',
                                          'I',
                                          'F',
                                          'F',
                                          static_cast<std::uint8_t>(longForm ? 0x26 : 0x24),
                                          0x00,
                                          0x01,
                                          0,
                                          'W',
                                          'A',
                                          'V',
                                          'E',
                                          'f',
                                          'm',
                                          't',
                                          ' ',
                                          static_cast<std::uint8_t>(longForm ? 18 : 16),
                                          0,
                                          0,
                                          0};
        want.insert(want.end(), c.fmtBody.begin(), c.fmtBody.end());
        want.insert(want.end(), {'d', 'a', 't', 'a', 0x00, 0x00, 0x01, 0x00});
        EXPECT_EQ(MakeWavHeader(c.form, c.format, 0x10000), want) << "format tag " << c.format.tag;
        const auto parsed = ParseWavHeader(want);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->format, c.format);
    }
}

namespace {

fs::path Folder() {
    auto d = fs::temp_directory_path() / ("pkrecfile-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<ParsedWavHeader> HeaderOf(const std::string& bytes) {
    return ParseWavHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

TEST(RecordingFileTest, GrowsWithARightHeaderAfterEveryFlush) {
    const auto dir = Folder();
    const std::string path = (dir / "3rec.wav").string();
    std::optional<RecordingFile> f;
    ASSERT_EQ(RecordingFile::Create(path, WavHeaderForm::Long46, WavFormat::ALawStereo(), 128000, f),
              RecordingFile::Result::Ok);
    auto h = HeaderOf(Bytes(path));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataSize, 128000u) << "the placeholder until the first flush";
    EXPECT_EQ(fs::file_size(path), 46u);

    const std::vector<std::uint8_t> a(1000, 0x11), b(600, 0x22);
    ASSERT_EQ(f->Append(a, b), RecordingFile::Result::Ok);
    ASSERT_EQ(f->Append(a), RecordingFile::Result::Ok);
    const auto bytes = Bytes(path);
    h = HeaderOf(bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataSize, 2600u);
    EXPECT_EQ(h->riffSize, 2600u + 38);
    EXPECT_EQ(bytes.size(), 46u + 2600);
    EXPECT_EQ(bytes.substr(46, 1000), std::string(1000, '\x11'));
    EXPECT_EQ(bytes.substr(1046, 600), std::string(600, '\x22'));

    std::optional<RecordingFile> again;
    EXPECT_EQ(RecordingFile::Create(path, WavHeaderForm::Long46, WavFormat::ALawStereo(), 0, again),
              RecordingFile::Result::Exists);
    EXPECT_EQ(Bytes(path), bytes) << "an existing recording is never replaced";
    fs::remove_all(dir);
}

TEST(RecordingFileTest, RefusesAudioPastTheSizeBound) {
    const auto dir = Folder();
    const std::string path = (dir / "3rec.wav").string();
    std::optional<RecordingFile> f;
    ASSERT_EQ(RecordingFile::Create(path, WavHeaderForm::Short44, WavFormat::Pcm8Mono(), 0, f, 100),
              RecordingFile::Result::Ok);
    ASSERT_EQ(f->Append(std::vector<std::uint8_t>(60, 1)), RecordingFile::Result::Ok);
    EXPECT_EQ(f->Room(), 40u);
    EXPECT_EQ(f->Append(std::vector<std::uint8_t>(41, 2)), RecordingFile::Result::Full);
    EXPECT_EQ(fs::file_size(path), 44u + 60) << "nothing written";
    EXPECT_EQ(f->Append(std::vector<std::uint8_t>(40, 2)), RecordingFile::Result::Ok);
    // Without a bound of its own a file may hold what the 32-bit sizes count.
    std::optional<RecordingFile> big;
    ASSERT_EQ(RecordingFile::Create((dir / "3big.wav").string(), WavHeaderForm::Long46,
                                    WavFormat::ALawStereo(), 0, big),
              RecordingFile::Result::Ok);
    EXPECT_EQ(big->Room(), 0xFFFFFFFFull - 38);
    fs::remove_all(dir);
}

// A flush that the disk takes only part of (here a file size limit, which
// fails a write part-way as a full disk does) leaves the file holding
// exactly what its header counts; the next flush goes on from there.
TEST(RecordingFileTest, FlushFailingPartWayLeavesOnlyTheCountedAudio) {
    const auto dir = Folder();
    const std::string path = (dir / "3rec.wav").string();
    std::optional<RecordingFile> f;
    ASSERT_EQ(RecordingFile::Create(path, WavHeaderForm::Long46, WavFormat::ALawStereo(), 128000, f),
              RecordingFile::Result::Ok);
    ASSERT_EQ(f->Append(std::vector<std::uint8_t>(1000, 0x11)), RecordingFile::Result::Ok);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 46 + 1000 + 700;  // room for 700 of the next 1600 bytes
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto failed = f->Append(std::vector<std::uint8_t>(1000, 0x22), std::vector<std::uint8_t>(600, 0x33));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed, RecordingFile::Result::WriteFailed);
    auto h = HeaderOf(Bytes(path));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dataSize, 1000u);
    EXPECT_EQ(fs::file_size(path), 46u + 1000) << "no stray bytes after the counted audio";

    ASSERT_EQ(f->Append(std::vector<std::uint8_t>(500, 0x44)), RecordingFile::Result::Ok);
    const auto bytes = Bytes(path);
    EXPECT_EQ(bytes.size(), 46u + 1500);
    EXPECT_EQ(bytes.substr(1046), std::string(500, '\x44'));
    fs::remove_all(dir);
}
