#include <gtest/gtest.h>

#include "shared/IpCallNote.h"
#include "shared/Text.h"

using namespace shared;

TEST(IpCallNoteTest, FieldsSitAtTheirOffsets) {
    struct Case {
        int line;
        std::string number, name;
        bool incoming;
        std::string lineField, numberField, nameField;  // as written (cp1251)
    };
    const std::string n41 = std::string(41, '7');
    const Case cases[] = {
        {1, "sipp", "service", false, "01", "sipp" + std::string(26, ' '), "service" + std::string(33, ' ')},
        {40, "", "", true, "40", std::string(30, ' '), std::string(40, ' ')},
        {12, n41, n41, false, "12", std::string(30, '7'), std::string(40, '7')},  // cut at 30 and 40
        {7, "Иванов", "Приёмная", true, "07", FixedWidth(Utf8ToCp1251("Иванов"), 30),
         FixedWidth(Utf8ToCp1251("Приёмная"), 40)},
        // Control bytes of outside texts become blanks; nothing breaks the line.
        {3, "20\r\n1", std::string("30\0" "5\t", 5), false, "03", "20  1" + std::string(25, ' '),
         "30 5 " + std::string(35, ' ')},
    };
    for (const Case& c : cases) {
        const IpCallNote note{"05.03.2024 08 00 01", "VARNETV00000001", c.line, c.number, c.name, c.incoming};
        const std::string bytes = note.Make();
        ASSERT_EQ(bytes.size(), kIpCallNoteSize);
        EXPECT_EQ(bytes.substr(0, 19), "05.03.2024 08 00 01");
        EXPECT_EQ(bytes.substr(19, 15), "VARNETV00000001");
        EXPECT_EQ(bytes.substr(34, 2), c.lineField);
        EXPECT_EQ(bytes.substr(36, 30), c.numberField) << c.number;
        EXPECT_EQ(bytes.substr(66, 40), c.nameField) << c.name;
        EXPECT_EQ(bytes[106], c.incoming ? '1' : '0');

        const auto back = IpCallNote::Parse(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->start, note.start);
        EXPECT_EQ(back->serial, note.serial);
        EXPECT_EQ(back->line, c.line);
        EXPECT_EQ(back->number, Cp1251ToUtf8(TrimCopy(c.numberField)));
        EXPECT_EQ(back->name, Cp1251ToUtf8(TrimCopy(c.nameField)));
        EXPECT_EQ(back->incoming, c.incoming);
    }
    EXPECT_FALSE(IpCallNote::Parse(std::string(106, ' ')));
    EXPECT_FALSE(IpCallNote::Parse(std::string(108, ' ')));
    std::string badLine = IpCallNote{}.Make();
    badLine[34] = 'x';
    EXPECT_FALSE(IpCallNote::Parse(badLine));
}

TEST(IpCallNoteTest, NamesRunOverAHundredCounters) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> counter;
    };
    const Case cases[] = {{"ipcalldatas0", 0},           {"ipcalldatas9", 9},
                          {"ipcalldatas99", 99},         {"ipcalldatas100", std::nullopt},
                          {"ipcalldatas07", std::nullopt}, {"ipcalldatas", std::nullopt},
                          {"ipcalldatasx", std::nullopt},  {".tmpipcalldatas1", std::nullopt},
                          {"ipcalldatas1 ", std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(IpCallNoteCounter(c.name), c.counter) << c.name;
        if (c.counter) {
            EXPECT_EQ(IpCallNoteName(*c.counter), c.name);
        }
    }
}
