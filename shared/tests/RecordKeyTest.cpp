#include <gtest/gtest.h>

#include "shared/ExtensionList.h"
#include "shared/RecordKey.h"

namespace {

TEST(RecordKeyTest, OnlyAnExactValidStartNamesARecord) {
    struct Case {
        const char* line;
        const char* start;
        bool ok;
        const char* day;
        const char* time;
        const char* file;
    };
    const Case cases[] = {
        {"Office", "01.03.2024 10:20:30", false, "", "", ""},
        {"Office", "01.03.2024 10 20 30", true, "20240301", "10:20:30", "Office102030.wav"},
        {"A:B", "29.02.2024 23 59 59", true, "20240229", "23:59:59", "A0B235959.wav"},
        {"../x", "01.03.2024 10 20 30", true, "20240301", "10:20:30", "..0x102030.wav"},
        {"Office", "29.02.2023 10 20 30", false, "", "", ""},
        {"Office", "01.03.2024 24 00 00", false, "", "", ""},
        {"Office", "1.03.2024 10 20 30", false, "", "", ""},
        {"Office", "01.03.2024 10 20 30 ", false, "", "", ""},
        {"Office", "01/03/2024 10 20 30", false, "", "", ""},
        {"Office", "01.03.2024 1a 20 30", false, "", "", ""},
        {"Office", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto k = shared::ParseRecordKey(c.line, c.start);
        ASSERT_EQ(k.has_value(), c.ok) << c.start;
        if (!k) continue;
        EXPECT_EQ(k->line, c.line);
        EXPECT_EQ(k->day, c.day);
        EXPECT_EQ(k->time, c.time);
        EXPECT_EQ(k->FileName(), c.file);
    }
}

TEST(RecordKeyTest, CommentKeyTakesADateAndATime) {
    const auto k = shared::ParseRecordKey("L", "01.03.2024", "10:20:30");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->FileName(), "L102030.wav");
    EXPECT_TRUE(shared::ParseRecordKey("L", "01.03.2024", "10-20-30"));
    EXPECT_FALSE(shared::ParseRecordKey("L", "01.03.2024", "1020300"));
    EXPECT_FALSE(shared::ParseRecordKey("L", "01.03.2024", "10:20:3x"));
    EXPECT_FALSE(shared::ParseRecordKey("L", "31.04.2024", "10:20:30"));
}

TEST(ParseBoundedListTest, CapsTheItemsOfAWholeList) {
    bool cut = false;
    EXPECT_EQ(shared::ParseBoundedList("101;103-105 101", 100, &cut),
              (std::vector<std::string>{"101", "103", "104", "105"}));
    EXPECT_FALSE(cut);
    std::string many;
    for (int i = 0; i < 40; ++i) many += std::to_string(i * 100000) + "-" + std::to_string(i * 100000 + 99999) + ";";
    const auto list = shared::ParseBoundedList(many, shared::kMaxListItems, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(list.size(), shared::kMaxListItems);
    EXPECT_EQ(list.front(), "0");
}

}  // namespace
