// The KM unit's logic fed directly with its byte stream: the frames, the
// line states, the link quality, and calls of the three kinds made by the
// simulated unit, on a tick that follows the stream's own time.
#include <gtest/gtest.h>

#include <map>

#include "service/GetKMThread.h"
#include "service/tests/KmFakeIo.h"
#include "shared/NumberNoteFile.h"
#include "sim/KmStream.h"
#include "sim/LineAudio.h"

using service::TGetKMThread;
using km_test::FakeIo;

namespace {

const std::string kSerial = "VARNET_KM100001";

// Frames as the unit sends them: the mark, the line state, the samples.
std::string Frame(std::uint8_t state, const std::vector<std::uint8_t>& samples) {
    std::string f = {'\xfe', static_cast<char>(state)};
    f.append(samples.begin(), samples.end());
    return f;
}

void Feed(TGetKMThread& unit, const std::string& bytes, std::size_t blockSize) {
    for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
        const std::string block = bytes.substr(at, blockSize);
        unit.HandleBlock(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    }
}

std::string Text(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

}  // namespace

TEST(KmReader, FramesGoToTheirLinesAndAMarkMayEndARead) {
    FakeIo io;
    TGetKMThread unit(kSerial, io);
    // Lines 1, 3 and 4: the samples of a frame go to lines 4, 3, 1, 4, 3, 1, ...
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 256; ++i) samples.insert(samples.end(), {40, 30, 10});
    std::string stream;
    for (int f = 0; f < 4; ++f) stream += Frame(0b1101, samples);
    stream += Frame(0b1101, {});
    // Reads that end right after a mark: its line-state byte starts the next read.
    std::size_t firstMark = 0;
    const std::size_t secondMark = stream.find('\xfe', firstMark + 1);
    ASSERT_NE(secondMark, std::string::npos);
    std::string head = stream.substr(0, secondMark + 1);
    Feed(unit, head, head.size());
    Feed(unit, stream.substr(secondMark + 1), 1028);
    // Active from the third line-state byte: the samples of frames 3 and 4.
    for (int k : {0, 2, 3}) {
        EXPECT_TRUE(unit.LineActive(k)) << k;
        EXPECT_EQ(unit.Line(k).lineSamples, 512) << k;
    }
    EXPECT_FALSE(unit.LineActive(1));
    EXPECT_EQ(unit.Line(3).history[2], 40);
    EXPECT_EQ(unit.Line(2).history[2], 30);
    EXPECT_EQ(unit.Line(0).history[2], 10);
}

TEST(KmReader, LinesNeedThreeStatesAndANameAndQualityCountsFullFrames) {
    FakeIo io;
    io.named = {true, false, true, true};
    TGetKMThread unit(kSerial, io);
    std::string stream;
    // Line 1 in two states only, line 2 without a name in all.
    stream += Frame(0b0011, std::vector<std::uint8_t>(512, 128));
    stream += Frame(0b0011, std::vector<std::uint8_t>(512, 128));
    stream += Frame(0b0010, std::vector<std::uint8_t>(256, 128));
    // 300 frames in all, full: quality 100 once; then 150 short of 300: 50.
    for (int f = 3; f < 300; ++f) stream += Frame(0b0010, std::vector<std::uint8_t>(256, 128));
    for (int f = 0; f < 300; ++f) stream += Frame(0b0010, std::vector<std::uint8_t>(f % 2 ? 256 : 255, 128));
    for (int f = 0; f < 300; ++f) stream += Frame(0b0010, std::vector<std::uint8_t>(f % 2 ? 256 : 255, 128));
    stream += Frame(0, {});
    Feed(unit, stream, 1028);
    EXPECT_FALSE(unit.LineActive(0));
    EXPECT_FALSE(unit.LineActive(1));
    EXPECT_EQ(io.qualities, (std::vector<int>{100, 50}));
}

TEST(KmReader, IncomingOutgoingAndUnansweredCalls) {
    FakeIo io;
    TGetKMThread unit(kSerial, io);
    sim::KmStream stream;
    stream.KeepSent(true);
    auto script = [&](int line, const std::string& text) {
        std::vector<sim::KmPart> parts;
        std::string error;
        ASSERT_TRUE(sim::ParseKmScript(sim::KmScriptWords(text), parts, &error)) << error;
        stream.Script(line, std::move(parts));
    };
    // Answered after two rings, the number sent between them.
    script(
        1,
        "ring 2000 quiet 500 callerid v23 84951234567 quiet 1500 ring 1000 quiet 500 talk 8000 hangup 100");
    // Dialled digits on a call without ringing.
    script(2, "quiet 500 dial 2015 talk 2000 hangup 100");
    // A ring that nobody answers.
    script(4, "ring 2000 quiet 1000 hangup 100");
    std::vector<std::uint8_t> block(1028);
    for (int i = 0, after = 0; i < 20000 && after < 5; ++i) {
        stream.Fill(block);
        io.tick = static_cast<std::uint32_t>(stream.Frames() * 32);
        unit.HandleBlock(block);
        after += stream.Done();
    }
    ASSERT_TRUE(stream.Done());

    // The incoming call: one recording from the caller window on, each
    // sample once, up to the hang-up.
    ASSERT_EQ(io.files[0].size(), 1u);
    EXPECT_EQ(io.ended[0], 1);
    const std::string sent1 = Text(stream.Sent(1)), rec1 = io.files[0][0];
    const auto at1 = sent1.find(rec1);
    ASSERT_NE(at1, std::string::npos) << "the recording is not the line's audio, whole and once";
    EXPECT_EQ(at1 + rec1.size(), sent1.size());
    // From the 200th quiet sample after the second ring, when the window opened again.
    EXPECT_EQ(at1, (2000u + 500 + 1500 + 1000) * 8 +
                       sim::CallerIdBurst(sim::CallerIdStandard::V23, "84951234567").size() + 200);

    // The outgoing call: all of it from its third frame, when the line became active.
    ASSERT_EQ(io.files[1].size(), 1u);
    const std::string sent2 = Text(stream.Sent(2));
    EXPECT_TRUE(io.files[1][0] == sent2.substr(2 * 256)) << io.files[1][0].size() << " of " << sent2.size();
    EXPECT_TRUE(io.files[3].empty());

    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& n : io.notes) {
        const auto parts = shared::ParseNumberNoteName(n.name);
        ASSERT_TRUE(parts) << n.name;
        EXPECT_EQ(parts->serial, kSerial);
        EXPECT_EQ(n.alsoService, parts->kind == shared::NumberNoteKind::Number);
        const std::string kind(shared::NumberNotePrefix(parts->kind));
        notes.push_back({kind + parts->line, parts->kind == shared::NumberNoteKind::Number
                                                 ? *shared::DecodeNumberNote(n.bytes)
                                                 : n.bytes});
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"iumberkm3", std::string(1, '\0')},
                                                                       {"iumberkm0", std::string(1, '\0')},
                                                                       {"numberkm2", "o"},
                                                                       {"numberkm2", "o2"},
                                                                       {"numberkm2", "o20"},
                                                                       {"numberkm2", "o201"},
                                                                       {"numberkm2", "o2015"},
                                                                       {"mumberkm3", std::string(1, '\0')},
                                                                       {"numberkm1", "i84951234567"}};
    EXPECT_EQ(notes, expected);
    EXPECT_TRUE(io.logs.empty());
}

TEST(KmReader, ACallerWindowOpenedAtTickZeroStillEnds) {
    FakeIo io;  // the tick stands at 0 until the window has opened
    TGetKMThread unit(kSerial, io);
    sim::KmStream stream;
    std::vector<sim::KmPart> parts;
    ASSERT_TRUE(sim::ParseKmScript(sim::KmScriptWords("ring 1000 quiet 9000 hangup 100"), parts, nullptr));
    stream.Script(1, std::move(parts));
    std::vector<std::uint8_t> block(1028);
    while (!stream.Done()) {
        stream.Fill(block);
        if (unit.Line(0).windowOpen && stream.Frames() > 200) io.tick = 6000;
        unit.HandleBlock(block);
    }
    EXPECT_EQ(unit.Line(0).windowTick, 0u);
    ASSERT_EQ(io.files[0].size(), 1u) << "the window never ended";
    ASSERT_FALSE(io.notes.empty());
    EXPECT_EQ(shared::DecodeNumberNote(io.notes.back().bytes), std::optional<std::string>("i"));
}
