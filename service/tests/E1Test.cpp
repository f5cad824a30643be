// The E1 channel engine and its two framings: the KS block rotation with the
// unit's sync mark, link quality and measurement in a register file, and the
// KSS frame search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/Files.h"
#include "service/E1Channels.h"
#include "service/E1Register.h"
#include "service/Kss.h"
#include "service/KsUnit.h"
#include "shared/RegisterFile.h"

namespace fs = std::filesystem;
using service::E1Channels;
using service::KsUnit;
using service::KtCallFiles;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Calls kept in memory, in the order they began.
class MemoryFiles : public KtCallFiles {
  public:
    struct File {
        int channel;
        Bytes audio;
        bool finished = false;
    };
    Result Begin(int c, std::string& path) override {
        path = "call" + std::to_string(calls.size());
        open[c] = calls.size();
        calls.push_back({c, {}, false});
        return Result::Ok;
    }
    Result Append(int c, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override {
        auto& f = calls.at(open.at(c));
        f.audio.insert(f.audio.end(), a.begin(), a.end());
        f.audio.insert(f.audio.end(), b.begin(), b.end());
        return Result::Ok;
    }
    void End(int c) override { calls.at(open.at(c)).finished = true; }

    std::vector<File> calls;
    std::map<int, std::size_t> open;
};

constexpr std::uint8_t kIdle1 = 0x54, kIdle2 = 0xD5;

Bytes Frame(std::uint8_t fill = kIdle1, std::uint8_t fill2 = kIdle2) {
    Bytes f(E1Channels::kFrameBytes);
    for (std::size_t i = 0; i < f.size(); i += 2) {
        f[i] = fill;
        f[i + 1] = fill2;
    }
    return f;
}

E1Channels::Enables Only(std::initializer_list<int> channels) {
    E1Channels::Enables e{};
    for (int c : channels) e[static_cast<std::size_t>(c)] = true;
    return e;
}

class E1Engine : public ::testing::Test {
  protected:
    E1Engine() : e_(files_, [this](std::string_view l) { log_.emplace_back(l); }) {
        e_.SetIdlePattern(kIdle1, kIdle2);
    }
    // `n` frames in which channel `c` carries the pairs (x + i % 11, y).
    Bytes Busy(int c, std::size_t n, std::uint8_t x = 0x20, std::uint8_t y = 0x30) {
        Bytes sent;
        Bytes f = Frame();
        for (std::size_t i = 0; i < n; ++i) {
            f[2 * c] = static_cast<std::uint8_t>(x + i % 11);
            f[2 * c + 1] = y;
            sent.insert(sent.end(), {f[2 * c], f[2 * c + 1]});
            e_.Record(f.data());
        }
        return sent;
    }
    void Idle(std::size_t n) {
        const Bytes f = Frame();
        for (std::size_t i = 0; i < n; ++i) e_.Record(f.data());
    }
    MemoryFiles files_;
    std::vector<std::string> log_;
    E1Channels e_;
};

TEST_F(E1Engine, CallStartsAfter319BusyPairsAndEndsAfter1639IdlePairs) {
    e_.SetChannelEnables(Only({29, 3}));
    Busy(29, 318);
    EXPECT_FALSE(e_.Channel(29).recording);
    const Bytes sent = Busy(29, 20000);  // across two flushes
    ASSERT_TRUE(e_.Channel(29).recording);
    Idle(1638);
    EXPECT_TRUE(e_.Channel(29).recording);
    Idle(1);
    ASSERT_EQ(files_.calls.size(), 1u);
    const auto& call = files_.calls[0];
    EXPECT_EQ(call.channel, 29);
    EXPECT_TRUE(call.finished);
    // Recorded: from the 319th busy pair (the first of the second run) to the
    // last idle pair before the one that ends the call.
    Bytes expected = sent;
    for (int i = 0; i < 1638; ++i) expected.insert(expected.end(), {kIdle1, kIdle2});
    EXPECT_EQ(call.audio.size(), 2u * (20000 + 1638));
    EXPECT_TRUE(call.audio == expected);
    EXPECT_EQ(e_.Channel(29).idleCount, E1Channels::kIdleTop);
    EXPECT_FALSE(e_.Channel(3).recording) << "an idle channel stays idle";
}

TEST_F(E1Engine, BusyPairsDuringACallTakeTheClimbBackAndIdleOnlyPairsAreNotCounted) {
    e_.SetChannelEnables(Only({0}));
    Busy(0, 319);
    Idle(1000);  // counter 40000
    Busy(0, 1);  // falls by 200
    EXPECT_EQ(e_.Channel(0).idleCount, 40000 - 200);
    Busy(0, 189);
    EXPECT_EQ(e_.Channel(0).idleCount, 2000);
    Busy(0, 1);  // 2000 or less: straight to 0
    EXPECT_EQ(e_.Channel(0).idleCount, 0);
    Idle(49);
    Busy(0, 1);
    EXPECT_EQ(e_.Channel(0).idleCount, 0);
    EXPECT_TRUE(e_.Channel(0).recording);
    EXPECT_EQ(files_.calls.size(), 1u);
}

TEST_F(E1Engine, FlushesOncePerSecondAndAChannelDisabledInItsCallEndsIt) {
    e_.SetChannelEnables(Only({5, 6}));
    Busy(5, 319);
    Busy(6, 319);
    e_.FlushAll();
    const std::size_t early = files_.calls[0].audio.size();
    // Channel 5 began 319 frames before channel 6 and recorded them.
    EXPECT_EQ(early, 2u * (1 + 319));
    EXPECT_EQ(files_.calls[1].audio.size(), 2u);
    Busy(5, 7000);
    EXPECT_EQ(files_.calls[0].audio.size(), early) << "no flush before 8000 frames";
    Busy(5, 2000);
    EXPECT_GT(files_.calls[0].audio.size(), early);
    // The name of channel 6 is blanked during its call: the call ends with
    // all its audio, and the channel keeps no file open.
    e_.SetChannelEnables(Only({5}));
    EXPECT_TRUE(files_.calls[1].finished);
    EXPECT_FALSE(e_.Channel(6).recording);
    EXPECT_FALSE(files_.calls[0].finished);
}

TEST_F(E1Engine, MeasurementTakesTheMostFrequentPairTheFirstSeenOnATie) {
    struct Case {
        const char* what;
        E1Channels::Enables enabled;
        std::vector<std::pair<int, Bytes>> pairs;  // channel -> its pair in every frame
        std::optional<service::PairTable::Pair> pattern;
    };
    const Case cases[] = {
        {"all channels carry one pair", Only({0, 1, 2}), {{0, {9, 8}}, {1, {9, 8}}, {2, {9, 8}}},
         service::PairTable::Pair{9, 8}},
        {"two pairs of equal count: the first seen", Only({4, 2}),
         {{2, {1, 2}}, {4, {3, 4}}}, service::PairTable::Pair{1, 2}},
        {"the more frequent pair", Only({0, 1, 2}), {{0, {1, 2}}, {1, {3, 4}}, {2, {3, 4}}},
         service::PairTable::Pair{3, 4}},
        {"no channel enabled", {}, {{0, {1, 2}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e_.SetChannelEnables(c.enabled);
        e_.StartMeasurement();
        Bytes f = Frame(0, 0);
        for (const auto& [ch, p] : c.pairs) {
            f[2 * ch] = p[0];
            f[2 * ch + 1] = p[1];
        }
        for (int i = 0; i < 99; ++i) ASSERT_FALSE(e_.Measure(f.data(), 100));
        const auto done = e_.Measure(f.data(), 100);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->pattern, c.pattern);
        EXPECT_FALSE(e_.Measuring());
    }
    // Every pair distinct: the table holds them all, the first one wins.
    service::PairTable t;
    for (int k = 65535; k >= 0; --k) t.Add(static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k));
    EXPECT_EQ(t.Distinct(), 65536u);
    EXPECT_EQ(t.Best(), (service::PairTable::Pair{0xFF, 0xFF}));
}

// ---- The KS block rotation

TEST(KsBlock, ChannelsFollowTheLastFFFFPair) {
    struct Case {
        std::vector<int> ff;  // positions holding 0xFF
        int p;
        int ch1, ch30;  // position of the first byte of channel 1 and 30
    };
    const Case cases[] = {
        {{62, 63}, 62, 2, 60}, {{63, 0}, 63, 3, 61}, {{60, 61}, 60, 0, 58},
        {{61, 62}, 61, 1, 59}, {{10, 11, 40, 41}, 40, 44, 38}, {{}, 63, 3, 61},
        {{5}, 63, 3, 61},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 64> b;
        for (int i = 0; i < 64; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
        for (int i : c.ff) b[static_cast<std::size_t>(i)] = 0xFF;
        SCOPED_TRACE("pair at " + std::to_string(c.p));
        EXPECT_EQ(service::KsPairStart(b), c.p);
        std::array<std::uint8_t, 60> f{};
        service::KsChannelBytes(b, c.p, f.data());
        EXPECT_EQ(f[0], b[static_cast<std::size_t>(c.ch1)]);
        EXPECT_EQ(f[1], b[static_cast<std::size_t>((c.ch1 + 1) % 64)]);
        EXPECT_EQ(f[58], b[static_cast<std::size_t>(c.ch30)]);
        EXPECT_EQ(f[59], b[static_cast<std::size_t>((c.ch30 + 1) % 64)]);
    }
}

// ---- A KS unit with its register record

const std::string kSerial = "VARNET_KS100003";

class KsUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("pke1-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ASSERT_TRUE(File().CreateIfMissing());
        Put(shared::FieldWrite::Text(shared::RegisterCommon::kSerial, "VARNET_KS100001", 15), 0);
        Put(shared::FieldWrite::Text(shared::RegisterCommon::kSerial, kSerial, 15));
        Put(shared::FieldWrite::Text(shared::KSRecord::LineName(29), "Линия 30", 16));
        Put(shared::FieldWrite::Text(shared::KSRecord::LineName(0), " \t ", 16));  // blank: disabled
        SetPattern(kIdle1, kIdle2);
        reg_ = std::make_unique<service::E1Register>(folder_.string(), kSerial, [this](std::string_view l) {
            log_.emplace_back(l);
        });
        unit_ = std::make_unique<KsUnit>(*reg_, files_, [this](std::string_view l) { log_.emplace_back(l); });
    }
    void TearDown() override { fs::remove_all(folder_); }

    shared::RegisterFile File() { return {folder_.string(), shared::RegisterKind::KS}; }
    void Put(const shared::FieldWrite& f, int index = 2) { ASSERT_TRUE(File().Write(index, std::span(&f, 1), {})); }
    void SetPattern(std::uint8_t a, std::uint8_t b) {
        Put(shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern1, a));
        Put(shared::FieldWrite::Byte(shared::KSRecord::kIdlePattern2, b));
    }
    shared::RegisterRecord Rec(int index = 2) { return *File().Read(index); }

    // A block of the unit: FF FF at `p`, `p`+1, every channel idle but
    // channel 30, which carries `x`, `y` when given.
    static std::array<std::uint8_t, 64> Block(int p = 62, int x = -1, int y = -1) {
        std::array<std::uint8_t, 64> b{};
        b[static_cast<std::size_t>(p)] = b[static_cast<std::size_t>((p + 1) % 64)] = 0xFF;
        for (int c = 0; c < 30; ++c) {
            const bool busy = c == 29 && x >= 0;
            b[static_cast<std::size_t>((p + 4 + 2 * c) % 64)] = busy ? static_cast<std::uint8_t>(x) : kIdle1;
            b[static_cast<std::size_t>((p + 5 + 2 * c) % 64)] = busy ? static_cast<std::uint8_t>(y) : kIdle2;
        }
        return b;
    }
    void Feed(const std::array<std::uint8_t, 64>& b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) unit_->HandleBlock(b);
    }

    fs::path folder_;
    MemoryFiles files_;
    std::vector<std::string> log_;
    std::unique_ptr<service::E1Register> reg_;
    std::unique_ptr<KsUnit> unit_;
};

TEST_F(KsUnitTest, QualityIsTheShareOfBlocksInStepWrittenOnlyWhenItChanges) {
    // The first block has no block before it: 79999 of 80000 in step.
    Feed(Block(), KsUnit::kQualityBlocks);
    EXPECT_EQ(Rec().LinkQuality(), 99);
    Feed(Block(), KsUnit::kQualityBlocks);
    EXPECT_EQ(Rec().LinkQuality(), 100);
    // The same quality again is not written (the byte put here stays).
    Put(shared::FieldWrite::Byte(shared::KSRecord::kLinkQuality, 7));
    Feed(Block(), KsUnit::kQualityBlocks);
    EXPECT_EQ(Rec().LinkQuality(), 7);
    // One block with its pair moved: it and the block after it are out of step.
    Feed(Block(), KsUnit::kQualityBlocks / 2);
    Feed(Block(20), 1);
    Feed(Block(), KsUnit::kQualityBlocks / 2 - 1);
    EXPECT_EQ(Rec().LinkQuality(), 99);
    EXPECT_EQ(Rec(0).LinkQuality(), 0) << "another unit's record is never written";
    EXPECT_EQ(Rec().SyncMark(), '+');
}

TEST_F(KsUnitTest, SyncMarkFollowsBlocksOfZerosAndRecordsOnlyWithBothIdleBytesSet) {
    std::array<std::uint8_t, 64> zeros{};
    zeros[63] = 0xFF;  // b[63] is not looked at for the signal
    Feed(zeros, 1);
    EXPECT_EQ(Rec().SyncMark(), '-');
    Put(shared::FieldWrite::Char(shared::KSRecord::kSyncMark, 'x'));
    Feed(zeros, 400);
    EXPECT_EQ(Rec().SyncMark(), 'x') << "written on a change only";
    // Zero pairs are busy pairs: channel 30 records the no-signal stretch.
    EXPECT_TRUE(unit_->Channels().Channel(29).recording);
    EXPECT_FALSE(unit_->Channels().Channel(0).recording) << "a blank name is no channel";
    Feed(Block(), 1);
    EXPECT_EQ(Rec().SyncMark(), '+');

    // A pattern with a zero byte (taken at the refresh after 40000 blocks)
    // records nothing; the sync mark is still kept.
    SetPattern(0x00, kIdle2);
    Feed(Block(), KsUnit::kRefreshBlocks - 402);
    const auto calls = files_.calls.size();
    Feed(Block(62, 0x11, 0x22), 2000);
    EXPECT_EQ(files_.calls.size(), calls);
    Feed(zeros, 1);
    EXPECT_EQ(Rec().SyncMark(), '-');
}

TEST_F(KsUnitTest, MeasurementWritesThePatternFileWholeAndResetsTheRequest) {
    Put(shared::FieldWrite::Char(shared::KSRecord::kMeasureRequest, '+'));
    // Channel 30 (the only one named) carries 0x13 0x37 for the 8001 blocks
    // of the measurement; a call there would begin after 319 of them.
    Feed(Block(62, 0x13, 0x37), KsUnit::kMeasureBlocks - 1);
    EXPECT_FALSE(platform::FileExists(reg_->PatternPath()));
    EXPECT_EQ(Rec().MeasureRequest(), '+');
    Feed(Block(62, 0x13, 0x37), 1);
    EXPECT_EQ(platform::ReadFile(reg_->PatternPath()), std::optional<std::string>("\x13\x37"));
    EXPECT_EQ(Rec().MeasureRequest(), '-');
    EXPECT_TRUE(files_.calls.empty()) << "no channel is recorded while measuring";
    EXPECT_EQ(reg_->PatternPath(), (folder_ / ("1" + kSerial)).string());

    // With no channel named: no file, the request is still reset.
    platform::RemoveFile(reg_->PatternPath());
    Put(shared::FieldWrite::Text(shared::KSRecord::LineName(29), "", 16));
    unit_->ZeroRead();  // a read without bytes starts a measurement too
    Feed(Block(), KsUnit::kMeasureBlocks);
    EXPECT_FALSE(platform::FileExists(reg_->PatternPath()));
    EXPECT_EQ(Rec().SyncMark(), '+');
}

TEST_F(KsUnitTest, RecordTakenByAnotherUnitIsNeverWrittenAndSaidOnce) {
    Feed(Block(), 1);
    Put(shared::FieldWrite::Text(shared::RegisterCommon::kSerial, "VARNET_KS100009", 15));
    Put(shared::FieldWrite::Char(shared::KSRecord::kSyncMark, 'x'));
    std::array<std::uint8_t, 64> zeros{};
    Feed(zeros, 1);
    Feed(Block(), KsUnit::kQualityBlocks * 2);
    EXPECT_EQ(Rec().SyncMark(), 'x');
    EXPECT_EQ(Rec().LinkQuality(), 0);
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.find("не найдено") != std::string::npos; }),
              1);
}

// ---- The KSS frame search

Bytes FrameBytes(std::uint8_t first = 0x01) {
    Bytes f(62);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(first + i);
    return f;
}

std::vector<Bytes> Frames(service::KssFramer& fr, const Bytes& in) {
    std::vector<Bytes> out;
    fr.Feed(in, [&](const std::uint8_t* f) { out.emplace_back(f, f + 62); });
    return out;
}

TEST(KssFramer, FramesAreExactly62BytesBetweenTwoMarks) {
    const Bytes mark{0xFF, 0xFF};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    Bytes f61 = FrameBytes();
    f61.pop_back();
    Bytes loneFF = FrameBytes();
    loneFF[30] = 0xFF;
    Bytes lastFF = FrameBytes();
    lastFF[61] = 0xFF;
    Bytes withFF = f61;
    withFF.insert(withFF.begin(), 0xFF);
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"one frame", cat({mark, FrameBytes(), mark}), {FrameBytes()}},
        {"61 bytes: dropped", cat({mark, f61, mark}), {}},
        {"63 bytes: dropped", cat({mark, FrameBytes(), {0x05}, mark}), {}},
        {"FF FF FF, 61 bytes: the third 0xFF is data", cat({mark, {0xFF}, f61, mark}), {withFF}},
        {"a lone 0xFF inside is data", cat({mark, loneFF, mark}), {loneFF}},
        {"a last data byte 0xFF drops that frame and the next",
         cat({mark, lastFF, mark, FrameBytes(), mark, FrameBytes(), mark}), {FrameBytes()}},
        {"FF FF inside the data drops the frame", cat({mark, FrameBytes(), mark, Bytes(30, 7), mark, Bytes(30, 7), mark}),
         {FrameBytes()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service::KssFramer fr;
        EXPECT_EQ(Frames(fr, c.in), c.frames);
    }
}

TEST(KssFramer, AFrameCutAnywhereGivesTheSameFrames) {
    Bytes in{0xFF, 0xFF};
    Bytes f = FrameBytes(0xC0);  // 0xC0 .. 0xFD
    f[0] = 0xFF;                 // a first data byte 0xFF, right after the mark
    in.insert(in.end(), f.begin(), f.end());
    in.insert(in.end(), {0xFF, 0xFF});
    service::KssFramer whole;
    const auto expected = Frames(whole, in);
    ASSERT_EQ(expected.size(), 1u);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        service::KssFramer fr;
        auto got = Frames(fr, Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut)));
        const auto rest = Frames(fr, Bytes(in.begin() + static_cast<std::ptrdiff_t>(cut), in.end()));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << "cut at " << cut;
    }
}

TEST(KssFramer, ALineWithoutMarksKeepsItsCountBounded) {
    service::KssFramer fr;
    const Bytes zeros(1000000, 0);
    std::size_t frames = 0, counted = 0;
    for (int i = 0; i < 10; ++i) counted += fr.Feed(zeros, [&](const std::uint8_t*) { ++frames; });
    EXPECT_EQ(counted, 10000000u);
    EXPECT_EQ(frames, 0u);
    EXPECT_LE(fr.Gathered(), 63u);
    // The next marked frame is taken again.
    Bytes in{0xFF, 0xFF};
    const Bytes f = FrameBytes();
    in.insert(in.end(), f.begin(), f.end());
    in.insert(in.end(), {0xFF, 0xFF});
    EXPECT_EQ(Frames(fr, in), std::vector<Bytes>{f});
}

}  // namespace
