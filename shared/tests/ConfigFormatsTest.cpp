// The formats of the device configuration road: the DeviceBlock, the
// settings command, the VoIP parameter block and its command contents, the
// settings file forms, command-file names, offset.txt and the answer finder.
#include <gtest/gtest.h>

#include "shared/CommandFile.h"
#include "shared/ConfigAnswer.h"
#include "shared/DeviceCommand.h"
#include "shared/DeviceSettingsFile.h"
#include "shared/KvoParamBlock.h"
#include "shared/LevelOffsetFile.h"

using namespace shared;

namespace {

DeviceBlock SampleBlock() {
    DeviceBlock b;
    b.deviceIp = {192, 168, 1, 77};
    b.receiverMac = {0x00, 0x1B, 0x21, 0x41, 0x4E, 0x53};
    b.receiverIp = {192, 168, 1, 2};
    b.headerChecksum = {0xB5, 0x0C};
    b.srcPort = 0x1F90;
    b.dstPort = 0x1F91;
    b.transferMode = 2;
    b.optionByte = 0x0F;
    b.levelOffsets = {0x90, 0x91, 0x92, 0x93};
    return b;
}

const MacAddress kMac = {0x02, 0x41, 0x4E, 0x53, 0x00, 0x07};

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ConfigFormatsTest, DeviceBlockAndCommandLayout) {
    const auto bytes = SampleBlock().Bytes();
    const std::array<std::uint8_t, 26> golden = {192, 168, 1, 77, 0x00, 0x1B, 0x21, 0x41, 0x4E, 0x53, 192, 168, 1,
                                                 2,   0xB5, 0x0C, 0x1F, 0x90, 0x1F, 0x91, 2,    0x0F, 0x90, 0x91,
                                                 0x92, 0x93};
    EXPECT_EQ(bytes, golden);
    EXPECT_EQ(DeviceBlock::Parse(bytes), SampleBlock());
    EXPECT_FALSE(DeviceBlock::Parse(std::span(bytes).first(25)));

    const auto cmd = DeviceCommand::Build(kMac, SampleBlock());
    EXPECT_EQ(std::vector(cmd.bytes.begin(), cmd.bytes.begin() + 9),
              (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1, 'P', 'R', 'O'}));
    EXPECT_EQ(cmd.Mac(), kMac);
    EXPECT_EQ(cmd.bytes[DeviceCommand::kTransferMode], 2);
    EXPECT_EQ(cmd.bytes[35], 2);
    EXPECT_TRUE(std::equal(golden.begin(), golden.end(), cmd.bytes.begin() + 15));
    for (std::size_t i = 41; i < 49; ++i) EXPECT_EQ(cmd.bytes[i], 0) << i;
    EXPECT_EQ(DeviceCommand::Parse(cmd.bytes)->Block(), SampleBlock());
    EXPECT_FALSE(DeviceCommand::Parse(std::span(cmd.bytes).first(48)));
}

TEST(ConfigFormatsTest, KvoParamBlockAndItsCommandContents) {
    KvoParamBlock b;
    b.deviceMac = {1, 2, 3, 4, 5, 6};
    b.deviceIp = {10, 0, 0, 9};
    b.receiverMac = {7, 8, 9, 10, 11, 12};
    b.receiverIp = {10, 0, 0, 1};
    b.transferMode = 3;
    b.headerChecksum = 0xABCD;
    b.srcPort = 5000;
    b.dstPort = 5001;
    b.maxLength = 249;
    for (int i = 0; i < 8; ++i) b.ports[i] = static_cast<std::uint16_t>(0x0100 + i);
    for (int i = 0; i < 100; ++i) b.lengthChecksums[i] = static_cast<std::uint16_t>(0xF000 + i);
    const auto bytes = b.Bytes();
    const struct {
        std::size_t at;
        std::vector<std::uint8_t> expected;
    } fields[] = {
        {0, {1, 2, 3, 4, 5, 6}}, {6, {10, 0, 0, 9}},  {10, {7, 8, 9, 10, 11, 12}}, {16, {10, 0, 0, 1}},
        {20, {3}},               {21, {0xAB, 0xCD}},  {23, {0x13, 0x88}},         {25, {0x13, 0x89}},
        {27, {0x00, 0xF9}},      {29, {0x01, 0x00}},  {43, {0x01, 0x07}},         {45, {0xF0, 0x00}},
        {243, {0xF0, 0x63}},
    };
    for (const auto& f : fields)
        EXPECT_TRUE(std::equal(f.expected.begin(), f.expected.end(), bytes.begin() + f.at)) << "offset " << f.at;
    EXPECT_EQ(KvoParamBlock::Parse(bytes), b);

    const auto kvo = KvoCommandContent(b);
    ASSERT_EQ(kvo.size(), 253u);
    EXPECT_EQ(std::vector(kvo.begin(), kvo.begin() + 8), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kvo.begin() + 8));
    const auto k1o = K1oCommandContent(b);
    ASSERT_EQ(k1o.size(), 52u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 45, k1o.begin()));
    EXPECT_EQ(std::vector(k1o.begin() + 45, k1o.end()), std::vector<std::uint8_t>(7, 0));
}

TEST(ConfigFormatsTest, SettingsFilesByForm) {
    EXPECT_EQ(SettingsFormOfSerial("VARNET_KT1S0001"), SettingsForm::DeviceBlock);
    EXPECT_EQ(SettingsFormOfSerial("VARNET_KM400001"), SettingsForm::DeviceBlock);
    EXPECT_EQ(SettingsFormOfSerial("VARNET_KS1S0001"), SettingsForm::DeviceBlock);
    EXPECT_EQ(SettingsFormOfSerial("VARNET_KVO00300"), SettingsForm::Kvo);
    EXPECT_EQ(SettingsFormOfSerial("VARNET_K1O09999"), SettingsForm::K1o);
    EXPECT_EQ(SettingsFormOfSerial("VARNET_KX100001"), std::nullopt);
    EXPECT_EQ(DeviceSettingsPath("/r/PKManager", "VARNET_KT1S0001"), "/r/PKManager/VARNET_KT1S0001");

    const auto block = SampleBlock().Bytes();
    std::vector<std::uint8_t> voip(200, 0xFF);
    voip[0] = 10, voip[1] = 0, voip[2] = 0, voip[3] = 9, voip[14] = 3;
    const struct {
        SettingsForm form;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint8_t> mode;
    } cases[] = {
        {SettingsForm::DeviceBlock, {block.begin(), block.end()}, 2},
        {SettingsForm::DeviceBlock, {block.begin(), block.begin() + 21}, 2},  // reaches the mode
        {SettingsForm::DeviceBlock, {block.begin(), block.begin() + 20}, std::nullopt},
        {SettingsForm::Kvo, voip, 3},
        {SettingsForm::K1o, {voip.begin(), voip.begin() + 52}, 3},
        {SettingsForm::Kvo, {voip.begin(), voip.begin() + 14}, std::nullopt},
        {SettingsForm::DeviceBlock, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = ParseDeviceSettings(c.form, c.bytes);
        ASSERT_EQ(s.has_value(), c.mode.has_value()) << c.bytes.size();
        if (!s) continue;
        EXPECT_EQ(s->transferMode, *c.mode);
        EXPECT_EQ(s->deviceIp, (Ipv4Address{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]}));
    }

    // A KTS/KSS answer keeps 27 bytes: the file ends in five zeros; a KM4
    // answer of 32 bytes gives the whole block.
    const auto answer = BuildConfigAnswer(kMac, SampleBlock());
    const std::span<const std::uint8_t> after(answer.begin() + 3, answer.end());
    auto kts = DeviceBlockFileOfAnswer(after.first(27));
    std::vector<std::uint8_t> expected(block.begin(), block.begin() + 21);
    expected.resize(26, 0);
    EXPECT_EQ(kts, expected);
    EXPECT_EQ(DeviceBlockFileOfAnswer(after), std::vector<std::uint8_t>(block.begin(), block.end()));
}

TEST(ConfigFormatsTest, CommandFileNames) {
    const struct {
        const char* name;
        bool taken;
        char action, family;
        const char* serial;
    } cases[] = {
        {"stoprecVARNET_KT1S0001", true, 'c', 'T', "VARNET_KT1S0001"},
        {"stoprerVARNET_KM400002", true, 'r', 'M', "VARNET_KM400002"},
        {"stopreaVARNET_K1O00000", true, 'a', '1', "VARNET_K1O00000"},
        {"xxxxxxcVARNET_KVO00300", true, 'c', 'V', "VARNET_KVO00300"},  // only the 7th character counts
        {"stoprecVARNET_KT1S000", false, 0, 0, ""},
        {"stoprecVARNET_KT1S00011", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto n = ParseCommandFileName(c.name);
        ASSERT_EQ(n.has_value(), c.taken) << c.name;
        if (!n) continue;
        EXPECT_EQ(n->action, c.action);
        EXPECT_EQ(n->family, c.family);
        EXPECT_EQ(n->serial, c.serial);
    }
    EXPECT_EQ(CommandFileNameOf(kSendWord, "VARNET_KT1S0001"), "stoprecVARNET_KT1S0001");
    EXPECT_EQ(SendContentSize('V'), 253u);
    EXPECT_EQ(SendContentSize('T'), 49u);
    EXPECT_EQ(SendContentSize('M'), 49u);
    EXPECT_EQ(SendContentSize('S'), 49u);
    EXPECT_EQ(SendContentSize('1'), 52u);
    EXPECT_EQ(SendContentSize('K'), std::nullopt);
    EXPECT_EQ(ReadContent("VARNET_KT1S0001").size(), 15u);
    EXPECT_EQ(AcceptContent(), std::vector<std::uint8_t>{1});
}

TEST(ConfigFormatsTest, LevelOffsetFile) {
    EXPECT_EQ(FormatLevelOffsets({0x90, 0x0A, 0xFF, 0x00}), "900AFF00");
    const struct {
        const char* text;
        std::optional<LevelOffsets> levels;
    } cases[] = {
        {"900AFF00", LevelOffsets{0x90, 0x0A, 0xFF, 0x00}},
        {"900aff00", LevelOffsets{0x90, 0x0A, 0xFF, 0x00}},
        {"900AFF00\r\n", LevelOffsets{0x90, 0x0A, 0xFF, 0x00}},  // only the first eight characters count
        {"900AFF0", std::nullopt},
        {"900AFG00", std::nullopt},
        {"90 AFF00", std::nullopt},
        {"-1001020", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseLevelOffsets(c.text), c.levels) << c.text;
}

TEST(ConfigFormatsTest, AnswerFinder) {
    DeviceBlock usb = SampleBlock();
    usb.transferMode = 1;
    const auto answer = BuildConfigAnswer(kMac, usb);  // MAC and receiver MAC hold 41 4E 53
    const std::vector<std::uint8_t> audio(50, 0xD5);
    auto stray = answer;
    stray[3 + kAnswerTransferMode] = 0x41;  // a marker in the audio, with no mode after it
    MacAddress other = kMac;
    other[5] = 0x99;
    const auto otherAnswer = BuildConfigAnswer(other, usb);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t need;
        const MacAddress* prefer;
        std::optional<std::size_t> at;
    } cases[] = {
        {"marker at the start", answer, 27, nullptr, 3},
        {"after audio", Concat({audio, answer, audio}), 32, nullptr, 53},
        {"AANS", Concat({{'A'}, answer}), 27, nullptr, 4},
        {"marker near the end: incomplete", Concat({audio, {answer.begin(), answer.begin() + 29}}), 27, nullptr,
         std::nullopt},
        {"just complete for 27 bytes", Concat({audio, {answer.begin(), answer.begin() + 30}}), 27, nullptr, 53},
        {"just short of 32 bytes", Concat({audio, {answer.begin(), answer.begin() + 34}}), 32, nullptr, std::nullopt},
        {"stray marker with a bad mode first", Concat({stray, audio, answer}), 27, nullptr, 35 + 50 + 3},
        {"none", audio, 27, nullptr, std::nullopt},
        {"empty", {}, 27, nullptr, std::nullopt},
        {"a write prefers its MAC", Concat({otherAnswer, answer}), 27, &kMac, 35 + 3},
        {"no MAC matches: the first valid one", Concat({otherAnswer, otherAnswer}), 27, &kMac, 3},
        {"too few bytes asked to reach the mode", answer, 26, nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FindConfigAnswer(c.bytes, c.need, c.prefer), c.at) << c.what;
    // The answer's bytes reach the file byte for byte, 41 4E 53 included.
    const auto stream = Concat({audio, answer});
    const auto at = *FindConfigAnswer(stream, 32);
    const auto found = std::span(stream).subspan(at, 32);
    const auto usbBytes = usb.Bytes();
    EXPECT_EQ(DeviceBlockFileOfAnswer(found), std::vector<std::uint8_t>(usbBytes.begin(), usbBytes.end()));
}

TEST(ConfigFormats, KvoAnswerInsideTheStreamAndItsFile) {
    KvoParamBlock block;
    block.deviceMac = {0x02, 'A', 'N', 'S', 0, 7};
    block.deviceIp = {10, 1, 2, 3};
    block.transferMode = 3;
    for (std::size_t i = 0; i < block.lengthChecksums.size(); ++i)
        block.lengthChecksums[i] = static_cast<std::uint16_t>(0x4100 + i);
    const auto bytes = block.Bytes();
    std::vector<std::uint8_t> answer = {'A', 'N', 'S'};
    answer.insert(answer.end(), bytes.begin(), bytes.begin() + kKvoAnswerBytes);
    // SIP text that holds the marker, with a letter where the mode would be.
    std::vector<std::uint8_t> sip(300, 'x');
    const char* text = "ANSWERED";
    std::copy(text, text + 8, sip.begin() + 10);
    const std::vector<std::uint8_t> rtp(120, 0x0A);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::size_t> at;
    } cases[] = {
        {"alone", answer, 3},
        {"behind SIP text holding the marker", Concat({sip, rtp, answer}), 300 + 120 + 3},
        {"AANS", Concat({{'A'}, answer}), 4},
        {"one byte short", {answer.begin(), answer.end() - 1}, std::nullopt},
        {"none", Concat({sip, rtp}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FindKvoConfigAnswer(c.bytes), c.at) << c.what;
    // The file: answer bytes 6..205, the device address first and the mode
    // at 14, where the start-up scan reads them.
    const auto file = KvoSettingsFileOfAnswer(std::span(answer).subspan(3));
    ASSERT_EQ(file.size(), 200u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.begin() + 6));
    const auto settings = ParseDeviceSettings(SettingsForm::Kvo, file);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->transferMode, 3);
    EXPECT_EQ(settings->deviceIp, (Ipv4Address{10, 1, 2, 3}));
}
