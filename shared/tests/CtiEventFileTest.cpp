#include <gtest/gtest.h>

#include "shared/CtiEventFile.h"
#include "shared/Text.h"

using namespace shared;
using K = CtiEventKind;

TEST(CtiEventFileTest, TheNameGivesTheKind) {
    const struct {
        const char* name;
        K kind;
    } cases[] = {
        {"cal0001", K::Call},      {"changedat17", K::ChangeId}, {"changed1", K::Change}, {"cha", K::Change},
        {"del", K::Del},           {"status1", K::State},        {"Cal0001", K::None},    {"ca", K::None},
        {"numberkmVARNETM", K::None}, {"", K::None},
    };
    for (const auto& c : cases) EXPECT_EQ(CtiKindOfName(c.name), c.kind) << c.name;
}

TEST(CtiEventFileTest, MadeNamesKeepTheirKindSortInOrderAndAreNever22Long) {
    for (const K kind : {K::Call, K::ChangeId, K::Del, K::State, K::Change}) {
        std::string previous;
        for (const std::uint64_t seq : {0ull, 1ull, 99999999ull, 999999999999ull, 1000000000000ull,
                                        999999999999999999ull, 1000000000000000000ull, 18446744073709551615ull}) {
            const std::string name = MakeCtiEventName(kind, seq);
            EXPECT_NE(name.size(), kCommandFileNameLength) << name;
            EXPECT_EQ(CtiKindOfName(name), kind) << name;
            if (!previous.empty() && previous.size() == name.size()) {
                EXPECT_LT(previous, name);
            }
            previous = name;
        }
    }
    EXPECT_EQ(MakeCtiEventName(K::Call, 12), "cal00000012");
}

TEST(CtiEventFileTest, ContentIsFourFieldsOfFiftyCharacters) {
    const std::string bytes = EncodeCtiEvent({"C101", "7", "Иванов 812", std::string(60, 'x')});
    ASSERT_EQ(bytes.size(), kCtiEventSize);
    EXPECT_EQ(bytes.substr(50, 50), FixedWidth("7", 50));
    const auto e = ParseCtiEvent(K::Call, bytes);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, K::Call);
    EXPECT_EQ(e->fields, (std::array<std::string, 4>{"C101", "7", "Иванов 812", std::string(50, 'x')}));

    const struct {
        const char* what;
        std::string bytes;
        std::array<std::string, 4> fields;
    } cases[] = {
        {"short: padded", FixedWidth("  E101\t", 50) + "55", {"E101", "55", "", ""}},
        {"a zero byte ends the text", FixedWidth("C1", 50) + std::string("7\0junk", 6) + std::string(150, 'z'),
         {"C1", "7", "", ""}},
        {"longer: the rest ignored", FixedWidth("a", 50) + FixedWidth("b", 50) + FixedWidth("c", 50) +
                                         FixedWidth("d", 50) + "extra",
         {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        const auto got = ParseCtiEvent(K::Del, c.bytes);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->fields, c.fields) << c.what;
    }
    EXPECT_FALSE(ParseCtiEvent(K::Call, ""));
}
