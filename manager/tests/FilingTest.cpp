#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "manager/Filing.h"
#include "manager/tests/ManagerFixture.h"
#include "platform/acm/G711.h"
#include "platform/acm/Stream.h"
#include "platform/acm/WaveFile.h"
#include "platform/acm/tests/AcmTestSupport.h"
#include "shared/RecordTail.h"
#include "shared/RecordingName.h"
#include "shared/WavHeader.h"

using namespace manager;
namespace fs = std::filesystem;
namespace acm = platform::acm;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Sleeps pass at once, in virtual time.
class InstantClock : public platform::VirtualClock {
  public:
    bool SleepFor(std::uint32_t ms, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        Advance(ms);
        return true;
    }
};

constexpr std::size_t kBlock = 32000;
const std::string kTail = shared::BuildRecordTail("84951234567", "101,102", "4951112233");

Bytes ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes TailBytes() {
    const std::string f = shared::RecordTailFileForm(kTail);
    return Bytes(f.begin(), f.end());
}

// A KM recording: 8-bit unsigned PCM mono tone; any other: A-law (or mu-law) stereo.
struct Source {
    bool km = true;
    bool muLaw = false;
};

Bytes Audio(const Source& s, std::size_t bytes) {
    Bytes a(bytes);
    if (s.km) {
        for (std::size_t i = 0; i < bytes; ++i)
            a[i] = static_cast<std::uint8_t>(128 + std::lround(90 * std::sin(2 * M_PI * 440.0 * i / 8000.0)));
        return a;
    }
    const auto tone = acmtest::Tone((bytes + 1) / 2, 2);
    for (std::size_t i = 0; i < bytes; ++i)
        a[i] = s.muLaw ? acm::g711::LinearToMuLaw(tone[i]) : acm::g711::LinearToALaw(tone[i]);
    return a;
}

Bytes Recording(const Source& s, const Bytes& audio) {
    const auto size = static_cast<std::uint32_t>(audio.size());
    if (s.km)
        return Concat(
            shared::MakeWavHeader(shared::WavHeaderForm::Short44, shared::WavFormat::Pcm8Mono(), size),
            audio);
    return Concat(shared::MakeWavHeader(
                      shared::WavHeaderForm::Long46,
                      s.muLaw ? shared::WavFormat::MuLawStereo() : shared::WavFormat::ALawStereo(), size),
                  audio);
}

std::size_t HeaderSize(const Source& s) {
    return s.km ? 44 : 46;
}

std::string RecordingName(const shared::DateTime& start, bool km = true) {
    return shared::RecordingFileName{'0', start, km ? "VARNET_KM100001" : "VARNET_KT100005", km ? "1" : "32"}
        .Make();
}

const shared::DateTime kStart{2024, 3, 5, 9, 5, 7, 0};

// The regular files under `dir`, recursively, as paths relative to it.
std::vector<std::string> FilesUnder(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class FilingTest : public manager_test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        root = root_ / "PKManager";
        fs::create_directories(root / "TempData");
        fs::create_directories(root / "archive");
        ctx.archiveRoot = (root / "archive").string();
        ctx.tempDataFolder = (root / "TempData").string();
        ctx.lockFolder = (root / "locks").string();
        ctx.clock = &clock;
        ctx.log = [this](std::string_view line) { log.emplace_back(line); };
    }

    // Writes a recording into TempData; returns its bytes.
    Bytes Put(const std::string& name, const Source& s, std::size_t audioBytes) {
        const Bytes rec = Recording(s, Audio(s, audioBytes));
        WriteAll(root / "TempData" / name, rec);
        return rec;
    }
    fs::path Archived(const std::string& relative) const { return root / "archive" / "VoiceData" / relative; }
    std::string Stamp() { return shared::FormatDate(clock.Now()) + " " + shared::FormatTime(clock.Now()); }
    // Every file of the archive.
    std::vector<std::string> ArchiveFiles() const { return FilesUnder(root / "archive"); }

    fs::path root;  // the manager folder
    InstantClock clock;
    FilingContext ctx;
    std::vector<std::string> log;
};

TEST_F(FilingTest, UnconvertedRecordingIsTheOriginalPlusItsTrailer) {
    const struct {
        Source source;
        const char* line;
        const char* want;
    } cases[] = {
        {{false, false}, "Вход/1", "20240305/Вход01090507.wav"},
        {{true, false}, "KM 1", "20240305/KM 1090507.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        const std::string name = RecordingName(kStart, c.source.km);
        const Bytes original = Put(name, c.source, 2 * kBlock + 77);
        const FiledRecord r = MoveWithoutConversion(ctx, name, c.line, kTail);
        EXPECT_EQ(r.outcome, FilingOutcome::Filed);
        EXPECT_EQ(r.path, Archived(c.want).string());
        EXPECT_EQ(r.day, "20240305");
        EXPECT_EQ(r.timeText, "090507");
        EXPECT_EQ(r.start, kStart);
        const Bytes filed = ReadAll(Archived(c.want));
        EXPECT_EQ(filed, Concat(original, TailBytes()));
        ASSERT_GT(filed.size(), 200u);
        EXPECT_EQ(filed[filed.size() - 200], 'I');
        EXPECT_EQ(filed[filed.size() - 161], 0);
        EXPECT_TRUE(FilesUnder(root / "TempData").empty());
        fs::remove(Archived(c.want));
    }
    EXPECT_TRUE(log.empty());
}

// Taken names: the record goes under the next free second, across midnight
// when it must, and the existing record is left as it was.
TEST_F(FilingTest, TakenNamesMoveToTheNextFreeSecond) {
    const struct {
        const char* what;
        std::string recording;
        std::vector<std::string> taken;
        std::string want;
        shared::DateTime start;
        int shift;
    } cases[] = {
        {"free", RecordingName(kStart), {"20240305/L090508.wav"}, "20240305/L090507.wav", kStart, 0},
        {"one taken",
         RecordingName(kStart),
         {"20240305/L090507.wav"},
         "20240305/L090508.wav",
         {2024, 3, 5, 9, 5, 8, 0},
         1},
        {"two taken",
         RecordingName(kStart),
         {"20240305/L090507.wav", "20240305/L090508.wav"},
         "20240305/L090509.wav",
         {2024, 3, 5, 9, 5, 9, 0},
         2},
        {"past midnight",
         RecordingName({2024, 3, 5, 23, 59, 59, 0}),
         {"20240305/L235959.wav"},
         "20240306/L000000.wav",
         {2024, 3, 6, 0, 0, 0, 0},
         1},
        {"one-digit hour",
         "005.03.2024 9 05 07 VARNET_KM100001 - 1.wav",
         {"20240305/L9 05 07.wav"},
         "20240305/L090508.wav",
         {2024, 3, 5, 9, 5, 8, 0},
         1},
    };
    const acm::WaveFormat pcm16 = acm::WaveFormat::Pcm(1, 16);
    for (const bool convert : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (convert ? " converted" : " moved"));
            fs::remove_all(root / "archive");
            for (const auto& t : c.taken) {
                fs::create_directories(Archived(t).parent_path());
                WriteAll(Archived(t), Bytes{'o', 'l', 'd'});
            }
            Put(c.recording, {}, kBlock + 500);
            const FiledRecord r = convert ? ConvertRecording(ctx, false, true, pcm16, c.recording, "L", kTail)
                                          : MoveWithoutConversion(ctx, c.recording, "L", kTail);
            EXPECT_EQ(r.outcome, FilingOutcome::Filed);
            EXPECT_EQ(r.path, Archived(c.want).string());
            EXPECT_EQ(r.start, c.start);
            EXPECT_EQ(r.shiftSeconds, c.shift);
            EXPECT_EQ(r.day + "/L" + r.timeText + ".wav", c.want);
            for (const auto& t : c.taken) EXPECT_EQ(ReadAll(Archived(t)), (Bytes{'o', 'l', 'd'}));
            const auto tail = shared::ReadRecordTail(r.path);
            ASSERT_TRUE(tail);
            EXPECT_EQ(tail->number.substr(0, 11), "84951234567");
            EXPECT_TRUE(FilesUnder(root / "TempData").empty());
        }
    }
    EXPECT_TRUE(log.empty());
}

struct ConvertCase {
    Source source;
    acm::WaveFormat target;
};

std::string CaseName(const ConvertCase& c) {
    return std::string(c.source.km      ? "km"
                       : c.source.muLaw ? "mulaw"
                                        : "alaw") +
           " to tag " + std::to_string(c.target.tag) + "/" + std::to_string(c.target.channels) + "ch/" +
           std::to_string(c.target.bitsPerSample);
}

// The frames a target holds for `frames` source frames: whole blocks, the
// last one completed with silence.
std::size_t TargetFrames(const acm::WaveFormat& f, std::size_t frames) {
    const std::size_t spb = acm::SamplesPerBlock(f);
    return (frames + spb - 1) / spb * spb;
}

TEST_F(FilingTest, ConvertedRecordingsHaveExactHeadersSizesTrailerAndDecode) {
    const ConvertCase cases[] = {
        {{true, false}, acm::WaveFormat::Pcm(1, 16)},  {{true, false}, acm::WaveFormat::ALaw(1)},
        {{true, false}, acm::WaveFormat::ImaAdpcm(1)}, {{true, false}, acm::WaveFormat::Gsm610()},
        {{true, false}, acm::WaveFormat::Mp3(1, 16)},  {{false, false}, acm::WaveFormat::Pcm(2, 16)},
        {{false, false}, acm::WaveFormat::MuLaw(2)},   {{false, false}, acm::WaveFormat::ImaAdpcm(2)},
        {{false, false}, acm::WaveFormat::MsAdpcm(2)}, {{false, true}, acm::WaveFormat::Pcm(2, 16)},
    };
    const std::size_t audioBytes = 2 * kBlock + 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(CaseName(c));
        fs::remove_all(root / "archive");
        const std::string name = RecordingName(kStart, c.source.km);
        const Bytes original = Put(name, c.source, audioBytes);
        const FiledRecord r = ConvertRecording(ctx, c.source.muLaw, c.source.km, c.target, name, "Л1", kTail);
        ASSERT_EQ(r.outcome, FilingOutcome::Filed);
        EXPECT_EQ(r.path, Archived("20240305/Л1090507.wav").string());
        EXPECT_TRUE(FilesUnder(root / "TempData").empty());
        EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{"VoiceData/20240305/Л1090507.wav"});

        const Bytes filed = ReadAll(r.path);
        const Bytes fmt = c.target.Serialize();
        const std::size_t headerSize = 28 + fmt.size();
        ASSERT_GT(filed.size(), headerSize + 200);
        const std::size_t dataSize = filed.size() - headerSize - 200;
        const Bytes want = acm::MakeWaveHeader(c.target, static_cast<std::uint32_t>(dataSize));
        EXPECT_EQ(Bytes(filed.begin(), filed.begin() + static_cast<long>(headerSize)), want);
        EXPECT_EQ(fmt.size(), 18 + c.target.extra.size());
        EXPECT_EQ(Bytes(filed.end() - 200, filed.end()), TailBytes());

        // Sizes: every source frame reaches the target, the last block completed with silence.
        const std::size_t frames = audioBytes / (c.source.km ? 1 : 2);
        if (c.target.tag != acm::tag::kMpegLayer3) {
            EXPECT_EQ(dataSize, TargetFrames(c.target, frames) / acm::SamplesPerBlock(c.target) *
                                    acm::BytesPerBlock(c.target));
        }

        // The audio decodes to the tone it was (never silence), to the right length.
        const Bytes data(filed.begin() + static_cast<long>(headerSize), filed.end() - 200);
        std::vector<std::int16_t> decoded, reference;
        ASSERT_EQ(acm::DecodeToPcm16(c.target, data, decoded), acm::Error::kNone);
        const Bytes sourceAudio(original.begin() + static_cast<long>(HeaderSize(c.source)), original.end());
        const acm::WaveFormat sourceFormat = c.source.km      ? acm::WaveFormat::Pcm(1, 8)
                                             : c.source.muLaw ? acm::WaveFormat::MuLaw(2)
                                                              : acm::WaveFormat::ALaw(2);
        ASSERT_EQ(acm::DecodeToPcm16(sourceFormat, sourceAudio, reference), acm::Error::kNone);
        if (c.target.channels == sourceFormat.channels) {
            EXPECT_GT(acmtest::Snr(reference, decoded, c.target.channels), 5.0);
        }
        const std::size_t decodedFrames = decoded.size() / c.target.channels;
        if (c.target.tag == acm::tag::kMpegLayer3) {
            EXPECT_GE(decodedFrames, frames);
            EXPECT_LE(decodedFrames, frames + 1105 + 2 * 576);
            continue;  // sox reads MPEG Layer-3 only as a plain MP3 stream
        }
        EXPECT_EQ(decodedFrames, TargetFrames(c.target, frames));
        if (acmtest::SoxPath().empty()) continue;
        const fs::path raw = root / "decoded.raw";
        ASSERT_EQ(acmtest::RunSox({"-q", "-V1", r.path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                                   raw.string()}),
                  0);
        EXPECT_EQ(fs::file_size(raw), TargetFrames(c.target, frames) * 2);
    }
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(FilingTest, RemaindersOfUpTo100BytesAreDropped) {
    const struct {
        Source source;
        std::size_t remainder;
        std::size_t remainderOutput;  // target bytes the remainder gives (16-bit PCM)
    } cases[] = {
        {{true, false}, 0, 0},        {{true, false}, 100, 0},
        {{true, false}, 101, 202},    {{false, false}, 0, 0},
        {{false, false}, 100, 0},     {{false, false}, 101, 200},  // whole frames only
        {{false, false}, 1000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source.km ? "km " : "stereo ") + std::to_string(c.remainder));
        fs::remove_all(root / "archive");
        const std::string name = RecordingName(kStart, c.source.km);
        const Bytes original = Put(name, c.source, 2 * kBlock + c.remainder);
        const acm::WaveFormat target = acm::WaveFormat::Pcm(c.source.km ? 1 : 2, 16);
        const FiledRecord r = ConvertRecording(ctx, false, c.source.km, target, name, "L", kTail);
        ASSERT_EQ(r.outcome, FilingOutcome::Filed);
        const Bytes filed = ReadAll(r.path);
        const std::size_t headerSize = 46;
        ASSERT_EQ(filed.size(), headerSize + 2 * 2 * kBlock + c.remainderOutput + 200);
        // The whole audio converts sample for sample: check the last samples written.
        std::vector<std::int16_t> reference;
        const std::size_t used = 2 * kBlock + (c.remainderOutput ? c.remainder : 0);
        const Bytes sourceAudio(original.begin() + static_cast<long>(HeaderSize(c.source)),
                                original.begin() + static_cast<long>(HeaderSize(c.source) + used));
        ASSERT_EQ(acm::DecodeToPcm16(c.source.km ? acm::WaveFormat::Pcm(1, 8) : acm::WaveFormat::ALaw(2),
                                     sourceAudio, reference),
                  acm::Error::kNone);
        const std::size_t dataSize = filed.size() - headerSize - 200;
        ASSERT_EQ(reference.size() * 2, dataSize);
        EXPECT_EQ(0, std::memcmp(filed.data() + headerSize, reference.data(), dataSize));
    }
    EXPECT_TRUE(log.empty());
}

// A rename that fails with EXDEV between folders, as between two file systems.
int CrossDeviceRename(const std::string& from, const std::string& to) {
    if (fs::path(from).parent_path() != fs::path(to).parent_path()) return EXDEV;
    return RenameNoReplaceErrno(from, to);
}

TEST_F(FilingTest, MovesAcrossFileSystems) {
    // A second, real file system when /dev/shm is one.
    struct stat shm {
    }, tmp{};
    const bool shmDiffers = ::stat("/dev/shm", &shm) == 0 && ::stat(root.c_str(), &tmp) == 0 &&
                            shm.st_dev != tmp.st_dev && ::access("/dev/shm", W_OK) == 0;
    const fs::path shmTemp = fs::path("/dev/shm") / root_.filename();
    struct Case {
        const char* what;
        bool real;
        bool convert;
    };
    std::vector<Case> cases = {{"injected, moved", false, false}, {"injected, converted", false, true}};
    if (shmDiffers) cases.push_back({"/dev/shm, moved", true, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "archive");
        FilingContext x = ctx;
        if (c.real) {
            fs::create_directories(shmTemp);
            x.tempDataFolder = shmTemp.string();
        } else {
            x.rename = CrossDeviceRename;
        }
        const std::string name = RecordingName(kStart);
        const Bytes original = Recording({}, Audio({}, kBlock + 300));
        WriteAll(fs::path(x.tempDataFolder) / name, original);
        const FiledRecord r =
            c.convert ? ConvertRecording(x, false, true, acm::WaveFormat::Pcm(1, 16), name, "L", kTail)
                      : MoveWithoutConversion(x, name, "L", kTail);
        EXPECT_EQ(r.outcome, FilingOutcome::Filed);
        EXPECT_FALSE(r.sourceLeft);
        // Only the record is left: no temporary copy, no staging file, no recording.
        EXPECT_EQ(ArchiveFiles(), std::vector<std::string>{"VoiceData/20240305/L090507.wav"});
        EXPECT_TRUE(FilesUnder(x.tempDataFolder).empty());
        const Bytes filed = ReadAll(r.path);
        if (!c.convert) {
            EXPECT_EQ(filed, Concat(original, TailBytes()));
        }
        EXPECT_EQ(Bytes(filed.end() - 200, filed.end()), TailBytes());
        EXPECT_EQ(fs::status(r.path).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
    fs::remove_all(shmTemp);
    EXPECT_TRUE(log.empty());
}

// Whatever stage of a conversion fails, the recording is filed as recorded,
// with its trailer and the failure line; no partial file stays behind.
TEST_F(FilingTest, FailedConversionsFileTheRecordingUnconverted) {
    acm::WaveFormat unknown = acm::WaveFormat::Pcm(1, 16);
    unknown.tag = 0x4242;
    acm::WaveFormat unknownStereo = unknown;
    unknownStereo.channels = 2;
    const struct {
        const char* what;
        bool km;          // the flag the mover gives
        Source recorded;  // what the recording holds
        acm::WaveFormat target;
        bool blockStaging;  // a file where the staging folder should be
        std::string line;
    } cases[] = {
        {"KM stream does not open", true, {true, false}, unknown, false, " Ошибка конвертера km-1 код 2"},
        {"stereo target stream does not open",
         false,
         {false, false},
         unknownStereo,
         false,
         " Ошибка конвертера ks-3 код 2"},
        {"staging file cannot be made", true, {true, false}, acm::WaveFormat::Pcm(1, 16), true, " Ошибка 9"},
        {"recording is not what the flags say",
         true,
         {false, false},
         acm::WaveFormat::Pcm(1, 16),
         false,
         " Ошибка 8"},
    };
    ctx.openTries = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "archive");
        log.clear();
        if (c.blockStaging) {
            fs::create_directories(root / "archive" / "VoiceData");
            WriteAll(root / "archive" / "VoiceData" / std::string(kStagingFolderName), {});
        }
        const std::string name = RecordingName(kStart, c.recorded.km);
        const Bytes original = Put(name, c.recorded, 2 * kBlock + 500);
        const std::string stamp = Stamp();
        const FiledRecord r = ConvertRecording(ctx, false, c.km, c.target, name, "L", kTail);
        EXPECT_EQ(r.outcome, FilingOutcome::FiledUnconverted);
        EXPECT_EQ(ReadAll(Archived("20240305/L090507.wav")), Concat(original, TailBytes()));
        EXPECT_TRUE(FilesUnder(root / "TempData").empty());
        std::vector<std::string> wantFiles = {"VoiceData/20240305/L090507.wav"};
        if (c.blockStaging)
            wantFiles.insert(wantFiles.begin(), "VoiceData/" + std::string(kStagingFolderName));
        EXPECT_EQ(ArchiveFiles(), wantFiles);
        EXPECT_EQ(log, std::vector<std::string>{stamp + c.line});
    }
}

// A record that cannot be put in place leaves the recording exactly as it was.
TEST_F(FilingTest, FailedMovesLeaveTheRecordingUnchanged) {
    const std::string name = RecordingName(kStart);
    std::stop_source stopped;
    stopped.request_stop();
    const struct {
        const char* what;
        bool stop;
        FilingOutcome want;
        std::vector<std::string> lines;
    } cases[] = {
        {"rename refused", false, FilingOutcome::LeftInTempData, {" Ошибка перемещения " + name + " код 13"}},
        {"stop requested", true, FilingOutcome::Stopped, {}},
    };
    ctx.moveTries = 3;
    ctx.rename = [](const std::string&, const std::string&) { return EACCES; };
    for (const bool convert : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (convert ? " converted" : " moved"));
            log.clear();
            FilingContext x = ctx;
            if (c.stop) x.stop = stopped.get_token();
            const Bytes original = Put(name, {}, kBlock + 500);
            const std::string stamp = Stamp();
            const FiledRecord r =
                convert ? ConvertRecording(x, false, true, acm::WaveFormat::Pcm(1, 16), name, "L", kTail)
                        : MoveWithoutConversion(x, name, "L", kTail);
            EXPECT_EQ(r.outcome, c.want);
            EXPECT_FALSE(r.Filed());
            EXPECT_EQ(ReadAll(root / "TempData" / name), original);
            for (const auto& f : ArchiveFiles()) ADD_FAILURE() << "left in the archive: " << f;
            std::vector<std::string> want;
            for (const auto& l : c.lines)
                want.push_back(shared::FormatDate(clock.Now()) + " " + shared::FormatTime(clock.Now()) + l);
            EXPECT_EQ(log, want) << stamp;
        }
    }
}

}  // namespace

// Filing takes the audio the header counts: stray bytes after it (the rest
// of a flush that failed part-way) stay out of the record, and a header
// that counts more than the file holds is made right in the record. The
// recording itself is only read, whatever happens.
TEST_F(FilingTest, RecordHoldsTheAudioTheHeaderCountsAndTheRecordingIsOnlyRead) {
    const Source alaw{false, false};
    const std::size_t audio = 2 * kBlock + 500;
    const struct {
        const char* what;
        std::uint32_t claimed;  // the header's data size
        std::size_t stray;      // bytes after the audio
        bool convert;
    } cases[] = {
        {"stray bytes after the counted audio", static_cast<std::uint32_t>(audio), 777, false},
        {"stray bytes, converted", static_cast<std::uint32_t>(audio), 777, true},
        {"header claims 2 GB", 0x7FFFFFF0u, 0, false},
        {"header claims 2 GB, converted", 0x7FFFFFF0u, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "archive" / "VoiceData");
        const std::string name = RecordingName(kStart, false);
        const Bytes sound = Audio(alaw, audio);
        Bytes rec = Concat(shared::MakeWavHeader(shared::WavHeaderForm::Long46, shared::WavFormat::ALawStereo(),
                                                 c.claimed),
                           sound);
        rec.resize(rec.size() + c.stray, 0x5A);
        WriteAll(root / "TempData" / name, rec);
        const FiledRecord r =
            c.convert ? ConvertRecording(ctx, false, false, acm::WaveFormat::Pcm(2, 16), name, "L", kTail)
                      : MoveWithoutConversion(ctx, name, "L", kTail);
        EXPECT_EQ(r.outcome, FilingOutcome::Filed);
        const Bytes filed = ReadAll(Archived("20240305/L090507.wav"));
        const auto info = acm::ReadWaveHeader(filed);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dataOffset + info->dataSize + shared::kRecordTailSize, filed.size());
        EXPECT_EQ(info->dataSize, c.convert ? audio * 2 : audio);
        if (!c.convert)
            EXPECT_EQ(filed, Concat(Concat(shared::MakeWavHeader(shared::WavHeaderForm::Long46,
                                                                 shared::WavFormat::ALawStereo(),
                                                                 static_cast<std::uint32_t>(audio)),
                                           sound),
                                    TailBytes()));
        EXPECT_TRUE(FilesUnder(root / "TempData").empty());
    }
}

// Runs `body` in a child process that has a small file system of its own
// (tmpfs, `bytes` large) mounted over `folder`. The child's exit status: 0
// when `body` returned true, 1 when not, 77 when no such mount can be made.
int WithSmallFileSystem(const fs::path& folder, std::size_t bytes, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string options = "size=" + std::to_string(bytes);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(77);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A full TempData drains: filing writes nothing there, so a recording is
// filed as recorded while not one byte more fits into TempData.
TEST_F(FilingTest, FullTempDataDrainsAsRecorded) {
    const std::string name = RecordingName(kStart, false);
    // A whole number of pages: not one byte more fits into the file's own
    // last page either.
    const Bytes original = Recording({false, false}, Audio({false, false}, 4 * 4096 - 46));
    const fs::path temp = root / "TempData";
    const int status = WithSmallFileSystem(temp, 256 * 1024, [&] {
        WriteAll(temp / name, original);
        // Fill the rest of the file system.
        {
            std::ofstream filler(temp / "x.fill", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        }
        std::ofstream probe(temp / "probe", std::ios::binary);
        probe.write("1", 1).flush();
        const bool full = !probe.good() || fs::file_size(temp / "probe") == 0;
        probe.close();
        fs::remove(temp / "probe");
        const FiledRecord r = MoveWithoutConversion(ctx, name, "L", kTail);
        return full && r.outcome == FilingOutcome::Filed && !fs::exists(temp / name);
    });
    if (status == 77) GTEST_SKIP() << "no file system of our own can be mounted here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(Archived("20240305/L090507.wav")), Concat(original, TailBytes()));
}
