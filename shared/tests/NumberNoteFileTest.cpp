#include "shared/NumberNoteFile.h"

#include <gtest/gtest.h>

using namespace shared;

TEST(NumberNoteFile, NamesRoundTripAndStrangersAreRefused) {
    EXPECT_EQ(NumberNoteName(NumberNoteKind::Number, "VARNET01M000001", '3', 0), "numberkmVARNET01M00000130");
    EXPECT_EQ(NumberNoteName(NumberNoteKind::Ring, "VARNET01M000001", '0', 99), "iumberkmVARNET01M000001099");
    EXPECT_EQ(NumberNoteName(NumberNoteKind::RingOver, "VARNET01M000001", '2', 7),
              "mumberkmVARNET01M00000127");
    const auto p = ParseNumberNoteName("mumberkmVARNET01M000001299");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, NumberNoteKind::RingOver);
    EXPECT_EQ(p->serial, "VARNET01M000001");
    EXPECT_EQ(p->line, '2');
    EXPECT_EQ(p->counter, 99);
    for (const char* bad :
         {"numberkmVARNET01M00000", "numberkmVARNET01M0000011000", "numberkmVARNET01M000001x",
          "numberkmVARNET01M00000112a", "ipcalldatas1", "numberkm", "numberkmVARNET01M000001"})
        EXPECT_FALSE(ParseNumberNoteName(bad)) << bad;
    EXPECT_TRUE(ParseNumberNoteName("numberkmVARNET01M0000011"));
}

TEST(NumberNoteFile, ContentRoundTripAndBounds) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {EncodeNumberNote("i123"), "i123"},
        {EncodeNumberNote("o201"), "o201"},
        {EncodeNumberNote("o"), "o"},
        {std::string("\x05o12", 4), "o12"},  // shorter than announced: what is there
        {"", std::nullopt},
        {std::string(1, '\0'), ""},
        {std::string(1, '\xff') + std::string(300, '7'), std::string(127, '7')},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeNumberNote(c.bytes), c.text) << c.bytes.size();
    EXPECT_EQ(EncodeNumberNote(std::string(200, '1')).size(), 128u);
    EXPECT_EQ(EncodeSignalNote(), std::string(1, '\0'));

    const auto in = LineNumberOfNote("i84951234567");
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->incoming);
    EXPECT_EQ(in->number, "84951234567");
    const auto out = LineNumberOfNote("o");
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->incoming);
    EXPECT_EQ(out->number, "");
    EXPECT_FALSE(LineNumberOfNote(""));
}
