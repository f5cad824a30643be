// The KM4 unit's logic fed directly: the USB framer, the activity of its
// lines, the rests of a call, the ring-over wait, the caller-number skip, and
// the announcements it plays with the refusals of bad settings and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/GetKM4Thread.h"
#include "service/KM4.h"
#include "service/tests/KmFakeIo.h"
#include "shared/AnnouncementSettings.h"
#include "shared/NumberNoteFile.h"
#include "shared/WavHeader.h"
#include "sim/Km4Stream.h"
#include "sim/LineAudio.h"

namespace fs = std::filesystem;
using km_test::FakeIo;
using service::KM4;

namespace {

const std::string kSerial = "VARNET_KM400001";

using Bytes = std::vector<std::uint8_t>;

Bytes BlockOf(std::uint8_t seed, std::size_t n = 160) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x20 + (seed * 7 + i) % 200);
    return b;
}

const Bytes kMarker = {0x0A, 0xFF, 0x0A, 0xFF, 0x0A};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Bytes> Frame(const std::vector<Bytes>& reads) {
    std::vector<Bytes> blocks;
    service::Km4Framer framer([&](std::span<const std::uint8_t> b) { blocks.emplace_back(b.begin(), b.end()); });
    for (const auto& r : reads) framer.Feed(r);
    return blocks;
}

std::vector<sim::KmPart> Parts(const std::string& text) {
    std::vector<sim::KmPart> parts;
    std::string error;
    EXPECT_TRUE(sim::ParseKmScript(sim::KmScriptWords(text), parts, &error)) << error;
    return parts;
}

// Packets the unit was sent.
class FakeOut : public service::AnnouncementOut {
  public:
    bool Free() override { return free; }
    void Send(std::span<const std::uint8_t> packet) override {
        packets.emplace_back(packet.begin(), packet.end());
        free = usb;
    }
    // The bytes of line `k` (0..3) in every packet, zero parts left out.
    Bytes Played(int k) const {
        Bytes out;
        const std::size_t head = usb ? 9 : 2;
        for (const auto& p : packets) {
            Bytes part;
            for (std::size_t s = 0; s < 40; ++s) part.push_back(p[head + 4 * s + static_cast<std::size_t>(k)]);
            if (std::any_of(part.begin(), part.end(), [](std::uint8_t b) { return b != 0; }))
                out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    bool usb = true;
    bool free = true;
    std::vector<Bytes> packets;
};

// A KM4 unit fed by a simulated unit's blocks, on a tick of 5 ms per block.
struct Rig {
    explicit Rig(std::string folder = ".", bool usb = true, std::atomic<std::uint8_t>* counter = nullptr)
        : unit(kSerial, io, std::move(folder), usb, counter ? *counter : ownCounter, &out) {
        out.usb = usb;
    }
    void Script(int line, const std::string& text) { stream.Script(line, Parts(text)); }
    // Runs until every script is done and `tail` blocks more.
    void Run(int tail = 20) {
        do Step();
        while (!stream.Done());
        for (int i = 0; i < tail; ++i) Step();
    }
    void Step() {
        const auto block = stream.NextBlock();
        for (std::size_t g = 0; g < 40; ++g)
            for (std::size_t j = 0; j < 4; ++j) sent[j].push_back(block[4 * g + j]);
        io.tick = static_cast<std::uint32_t>(++blocks * 5);
        unit.ProcessBlock(block);
        unit.PlayAnnouncements();
    }
    std::string Sent(int k) const { return std::string(sent[static_cast<std::size_t>(k)].begin(), sent[static_cast<std::size_t>(k)].end()); }

    FakeIo io;
    FakeOut out;
    std::atomic<std::uint8_t> ownCounter{0};
    KM4 unit;
    sim::Km4Stream stream;
    std::array<Bytes, 4> sent;
    std::uint64_t blocks = 0;
};

}  // namespace

TEST(Km4Framer, CutsTheStreamIntoItsBlocks) {
    const Bytes a = BlockOf(1), b = BlockOf(2), c = BlockOf(3);
    Bytes endsInMarkerByte = BlockOf(4);
    endsInMarkerByte.back() = 0x0A;
    Bytes holdsBrokenMarker = BlockOf(5);
    // 0A FF 0A and then not FF: data; the breaking byte 0A is data too.
    std::copy_n(Bytes{0x0A, 0xFF, 0x0A, 0x0A, 0xFF, 0x0A, 0x0A}.begin(), 7, holdsBrokenMarker.begin() + 20);
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        std::vector<Bytes> blocks;
    };
    const std::vector<Case> cases = {
        {"bytes before the first marker are dropped", {Cat({BlockOf(9, 40), kMarker, a, kMarker, b, kMarker})}, {a, b}},
        {"a marker split across reads",
         {Cat({kMarker, a, {0x0A, 0xFF}}), Cat({{0x0A, 0xFF, 0x0A}, b, kMarker})},
         {a, b}},
        {"reads of a marker and a block each", {Cat({kMarker, a}), Cat({kMarker, b}), Cat({kMarker, c})}, {a, b}},
        {"a block of 159 bytes is dropped", {Cat({kMarker, BlockOf(6, 159), kMarker, a, kMarker})}, {a}},
        {"a block of 161 bytes keeps its first 160", {Cat({kMarker, Cat({a, {0x33}}), kMarker})}, {a}},
        {"a broken marker is data", {Cat({kMarker, holdsBrokenMarker, kMarker})}, {holdsBrokenMarker}},
        // A last sample of 0A swallows the next marker: that block is whole,
        // the following one is lost until the next marker.
        {"a last sample of 0x0A", {Cat({kMarker, endsInMarkerByte, kMarker, b, kMarker, c, kMarker})},
         {endsInMarkerByte, c}},
    };
    for (const auto& c2 : cases) EXPECT_EQ(Frame(c2.reads), c2.blocks) << c2.what;
}

TEST(Km4Lines, ActivityStartsAndEndsCallsAndRestsOfFiftyOrFewerAreDropped) {
    struct Case {
        int active;        // samples of 9 or more, then silence
        std::size_t file;  // bytes the recording gets
    };
    // The line is active from its 50th loud sample; it falls idle 50 silent
    // samples later, 49 of them recorded. A flush every 8000 samples.
    const Case cases[] = {{49, 0}, {8040, 8000}, {8050, 8000}, {8051, 8051}, {3051, 3051}};
    for (const auto& c : cases) {
        FakeIo io;
        std::atomic<std::uint8_t> counter{0};
        KM4 unit(kSerial, io, ".", true, counter, nullptr);
        std::string sent;
        for (int i = 0; i < c.active; ++i) {
            const auto s = static_cast<std::uint8_t>(100 + i % 50);
            unit.ProcessSample(s, 1);
            sent.push_back(static_cast<char>(s));
        }
        for (int i = 0; i < 60; ++i) {
            unit.ProcessSample(static_cast<std::uint8_t>(i % 9), 1);
            sent.push_back(static_cast<char>(i % 9));
        }
        EXPECT_FALSE(unit.LineActive(1));
        if (c.active < 3000) {
            EXPECT_TRUE(io.files[1].empty()) << c.active;
            continue;
        }
        ASSERT_EQ(io.files[1].size(), 1u) << c.active;
        EXPECT_EQ(io.ended[1], 1);
        EXPECT_EQ(io.files[1][0].size(), c.file) << c.active;
        EXPECT_TRUE(io.files[1][0] == sent.substr(49, c.file)) << c.active;
        EXPECT_EQ(unit.CallKind(1), 2);
    }
}

TEST(Km4Lines, ASilentRingingLineGivesTheRingOverNoteAfter2000SilentSamples) {
    struct Case {
        int interruptAt;  // silent samples before one loud sample; -1: none
        int untilNote;    // silent samples after it (or from the start) until the note
    };
    for (const Case c : {Case{-1, 2050}, Case{1000, 2001}}) {
        Rig rig;
        rig.Script(3, "ring 2000 quiet 1000");
        rig.Run(0);
        auto missed = [&] {
            return std::count_if(rig.io.notes.begin(), rig.io.notes.end(),
                                 [](const km_test::Note& n) { return n.name.rfind("mumberkm", 0) == 0; });
        };
        ASSERT_EQ(rig.unit.Line(2).state, 1);
        if (c.interruptAt >= 0) {
            for (int i = 0; i < c.interruptAt; ++i) rig.unit.ProcessSample(static_cast<std::uint8_t>(i % 9), 2);
            rig.unit.ProcessSample(128, 2);  // activity: the wait starts again
        }
        for (int i = 1; i < c.untilNote; ++i) rig.unit.ProcessSample(0, 2);
        EXPECT_EQ(missed(), 0) << c.interruptAt;
        EXPECT_TRUE(rig.unit.LineActive(2));
        rig.unit.ProcessSample(0, 2);
        EXPECT_EQ(missed(), 1) << c.interruptAt;
        EXPECT_EQ(rig.io.notes.back().name, shared::NumberNoteName(shared::NumberNoteKind::RingOver, kSerial, '2', 1));
        EXPECT_FALSE(rig.unit.LineActive(2));
        EXPECT_TRUE(rig.io.files[2].empty());
    }
}

TEST(Km4Lines, AnIncomingRecordingStartsAfterTheCallerNumberBurst) {
    Rig rig;
    rig.Script(2, "ring 2000 quiet 500 callerid bell 84951234567 quiet 1500 talk 6000 hangup 100");
    rig.Run();
    ASSERT_EQ(rig.io.files[1].size(), 1u);
    EXPECT_EQ(rig.io.ended[1], 1);
    const std::string sent = rig.Sent(1), rec = rig.io.files[1][0];
    const auto at = sent.find(rec);
    ASSERT_NE(at, std::string::npos) << "the recording is not a run of the line's samples";
    // Up to the 49th silent sample of the hang-up.
    EXPECT_EQ(at + rec.size(), sent.find(std::string(50, '\0'), at) + 49);
    const std::size_t burst = (2000 + 500) * 8;
    const std::size_t burstEnd = burst + sim::CallerIdBurst(sim::CallerIdStandard::Bell202, "84951234567").size();
    EXPECT_GT(at, burst + 4800);
    EXPECT_LT(at, burstEnd + 4800);
    std::vector<std::string> notes;
    for (const auto& n : rig.io.notes) notes.push_back(n.name.substr(0, 8) + n.name.substr(23, 1));
    EXPECT_EQ(notes, (std::vector<std::string>{"iumberkm1", "numberkm2"}));
    EXPECT_EQ(*shared::DecodeNumberNote(rig.io.notes[1].bytes), "i84951234567");
}

namespace {

class Km4Announcements : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pkkm4-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    // A WAV of `n` samples 1, 2, ... (never 0), in `fmt`.
    std::string Wav(const std::string& name, std::size_t n, shared::WavFormat fmt = shared::WavFormat::Pcm8Mono()) {
        const auto header = shared::MakeWavHeader(shared::WavHeaderForm::Short44, fmt, static_cast<std::uint32_t>(n));
        std::string bytes(header.begin(), header.end());
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(1 + i % 250));
        return Put(name, bytes);
    }
    Bytes Samples(std::size_t n) {
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(1 + i % 250));
        return out;
    }
    void Slot(int slot, const std::string& wav, std::uint8_t delay = 0) {
        Put(shared::AnnouncementFileName(kSerial, slot), shared::EncodeAnnouncement({wav, delay}));
    }
    fs::path dir_;
};

const char* kIncoming = "ring 2000 quiet 1000 talk 8000 hangup 100";
const char* kOutgoing = "talk 9000 hangup 100";

}  // namespace

TEST_F(Km4Announcements, EachLinePlaysItsSlotByTheWayItsCallBegan) {
    struct Case {
        const char* script;
        int slot;
    };
    for (const Case c : {Case{kIncoming, 2}, Case{kOutgoing, 6}}) {
        for (int slot = 1; slot <= 8; ++slot) fs::remove(dir_ / shared::AnnouncementFileName(kSerial, slot));
        Slot(c.slot, Wav("a.wav", 400));
        Slot(c.slot == 2 ? 6 : 2, Wav("other.wav", 1000));
        Rig rig(dir_.string());
        rig.Script(2, c.script);
        rig.Run();
        EXPECT_EQ(rig.out.Played(1), Samples(400)) << c.slot;
        ASSERT_EQ(rig.out.packets.size(), 10u) << c.slot;
        for (const auto& p : rig.out.packets) {
            ASSERT_EQ(p.size(), KM4::kUsbPacket);
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 7), (Bytes{6, 5, 4, 3, 2, 1, 0x56}));
            EXPECT_EQ(p[8], 0x02) << "only line 2 records";
        }
        EXPECT_TRUE(rig.io.logs.empty());
    }
}

TEST_F(Km4Announcements, ShortFilesDelaysAndTheSharedCounter) {
    // 100 samples: two packets of 40, the last 20 are not sent.
    Slot(5, Wav("short.wav", 100), 3);
    Slot(7, Wav("long.wav", 40000));
    std::atomic<std::uint8_t> counter{250};
    Rig a(dir_.string(), true, &counter), b(dir_.string(), true, &counter);
    for (Rig* r : {&a, &b}) {
        r->Script(1, kOutgoing);
        r->Script(3, kOutgoing);
    }
    for (int i = 0; i < 1000; ++i) {
        a.Step();
        b.Step();
    }
    // Line 1 waits 3 s after it became active (its 50th sample, in the
    // second block); line 3 plays meanwhile with line 1's part zero.
    EXPECT_EQ(a.out.Played(0), Samples(80));
    EXPECT_EQ(a.out.Played(2), Samples(40 * a.out.packets.size())) << "line 3 in every packet";
    const std::size_t lineOneStart = 3000 + 10;
    std::size_t firstWithLineOne = 0;
    while (firstWithLineOne < a.out.packets.size() && a.out.packets[firstWithLineOne][9] == 0) ++firstWithLineOne;
    // One packet per block from the block after the recording opened (the
    // 3000th sample of the call, block 76).
    EXPECT_GE((firstWithLineOne + 76) * 5, lineOneStart - 5);
    EXPECT_LE((firstWithLineOne + 76) * 5, lineOneStart + 10);
    // Two units playing at once carry interleaved counter values.
    ASSERT_GE(a.out.packets.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(a.out.packets[i][7], static_cast<std::uint8_t>(250 + 2 * i)) << i;
        EXPECT_EQ(b.out.packets[i][7], static_cast<std::uint8_t>(251 + 2 * i)) << i;
    }
}

TEST_F(Km4Announcements, OverEthernetTheNextPacketWaitsForTheAcknowledgement) {
    Slot(6, Wav("a.wav", 400));
    Rig rig(dir_.string(), false);
    rig.Script(2, kOutgoing);
    for (int i = 0; i < 100; ++i) rig.Step();  // the recording opens at block 76
    ASSERT_EQ(rig.out.packets.size(), 1u) << "the first packet of a burst goes at once";
    EXPECT_EQ(rig.out.packets[0].size(), KM4::kUdpPacket);
    EXPECT_EQ(rig.out.packets[0][1], 0x02);
    for (int i = 0; i < 5; ++i) {
        rig.out.free = true;  // acknowledged
        rig.Step();
        rig.Step();
    }
    EXPECT_EQ(rig.out.packets.size(), 6u);
    EXPECT_EQ(rig.out.Played(1), Samples(240));
}

TEST_F(Km4Announcements, RefusedSettingsAndFilesLeaveTheRecordingAlone) {
    const std::string fifo = (dir_ / "fifo.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = Wav("huge.wav", 100);
    fs::resize_file(huge, service::kMaxAnnouncementFile + 1);
    std::string longPath(4, '\0');
    longPath[0] = static_cast<char>(600 & 0xFF);
    longPath[1] = static_cast<char>(600 >> 8);
    longPath += std::string(600, 'a') + '\0';
    std::string shortFile = shared::EncodeAnnouncement({Wav("ok.wav", 400), 0});
    shortFile.pop_back();  // no delay byte
    struct Case {
        const char* what;
        std::string settings;  // the Line6 file's bytes
        const char* log;       // expected in the one log line
    };
    const std::vector<Case> cases = {
        {"path of 600 bytes", longPath, "длина пути 600 байт"},
        {"shorter than 4 + L + 1", shortFile, "короче указанной длины пути"},
        {"a FIFO", shared::EncodeAnnouncement({fifo, 0}), "не обычный файл"},
        {"a huge file", shared::EncodeAnnouncement({huge, 0}), "больше допустимого"},
        {"16-bit samples",
         shared::EncodeAnnouncement({Wav("pcm16.wav", 800, {1, 1, 8000, 16000, 2, 16}), 0}), "PCM 8 бит моно 8000 Гц"},
        {"stereo", shared::EncodeAnnouncement({Wav("stereo.wav", 800, {1, 2, 8000, 16000, 2, 8}), 0}),
         "PCM 8 бит моно 8000 Гц"},
        {"a missing WAV", shared::EncodeAnnouncement({(dir_ / "none.wav").string(), 0}), "не найден"},
    };
    std::string plain;
    {
        Rig rig(dir_.string());
        rig.Script(2, kOutgoing);
        rig.Run();
        plain = rig.io.files[1].at(0);
    }
    for (const auto& c : cases) {
        Put(shared::AnnouncementFileName(kSerial, 6), c.settings);
        Rig rig(dir_.string());
        rig.Script(2, kOutgoing);
        rig.Run();
        EXPECT_TRUE(rig.out.packets.empty()) << c.what;
        ASSERT_EQ(rig.io.logs.size(), 1u) << c.what << ": looked for once per call";
        EXPECT_NE(rig.io.logs[0].find(c.log), std::string::npos) << c.what << ": " << rig.io.logs[0];
        EXPECT_TRUE(rig.io.files[1].at(0) == plain) << c.what;
    }
    // A settings file that is itself a FIFO is not waited for either.
    fs::remove(dir_ / shared::AnnouncementFileName(kSerial, 6));
    ASSERT_EQ(::mkfifo((dir_ / shared::AnnouncementFileName(kSerial, 6)).c_str(), 0600), 0);
    Rig rig(dir_.string());
    rig.Script(2, kOutgoing);
    rig.Run();
    EXPECT_TRUE(rig.out.packets.empty());
    ASSERT_EQ(rig.io.logs.size(), 1u);
    EXPECT_TRUE(rig.io.files[1].at(0) == plain);
}
