#include <gtest/gtest.h>

#include "shared/BillexFiles.h"

using namespace shared;

namespace {

BillingRecord Call(const std::string& co, const std::string& ext, const std::string& number, bool incoming,
                   const std::string& time = "10:15") {
    BillingRecord r;
    r.date = "20240305";
    r.co = co;
    r.ext = ext;
    r.number = number;
    r.incoming = incoming;
    r.time = time;
    r.duration = "63";
    r.callerId = incoming ? "84951234567" : "";
    return r;
}

const DateTime kDay{2024, 3, 5, 10, 0, 0, 0};

}  // namespace

TEST(BillexFilesTest, TableWrittenIsReadBackRecordByRecordFromItsHeader) {
    const std::vector<BillingRecord> calls{Call("101", "201", "89161234567", false),
                                           Call("102", "202", "incoming no", true, "10:16"),
                                           Call("Линия", "203", std::string(40, '9'), false, "10:17")};
    const std::string file = EncodeCallsDbf(calls, kDay);
    const auto header = ParseDbfHeader(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->recordCount, 3u);
    EXPECT_EQ(header->recordLength, kBillingRecordSize);
    EXPECT_EQ(header->headerLength, 32 + 15 * 32 + 1);
    EXPECT_EQ(static_cast<unsigned char>(file[header->headerLength - 1]), 0x0D);
    EXPECT_EQ(file.back(), kDbfEndMark);
    EXPECT_EQ(file.size(), header->headerLength + 3 * kBillingRecordSize + 1);
    ASSERT_EQ(WholeRecords(*header, file.size()), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        const auto bytes = std::string_view(file).substr(RecordOffset(*header, i), kBillingRecordSize);
        ASSERT_TRUE(RecordWritten(bytes));
        auto expected = calls[i];
        if (i == 2) expected.number = std::string(35, '9');  // cut at the field's width
        EXPECT_EQ(ParseBillingRecord(bytes), expected) << i;
    }
    // The fixed places the import reads.
    const auto first = std::string_view(file).substr(RecordOffset(*header, 1), kBillingRecordSize);
    EXPECT_EQ(first.substr(9, 6), "102   ");
    EXPECT_EQ(first.substr(19, 6), "202   ");
    EXPECT_EQ(first[67], '*');
    EXPECT_EQ(first.substr(132, 16), "84951234567     ");
}

TEST(BillexFilesTest, OnlyRecordsBothCountedAndWholeAreTaken) {
    const auto header = ParseDbfHeader(EncodeDbfHeader(5, kDay));
    ASSERT_TRUE(header);
    const std::uint64_t h = header->headerLength;
    const struct {
        std::uint64_t size;
        std::uint64_t whole;
    } cases[] = {
        {h, 0},                                   // header only
        {h + 1, 0},                               // end mark only
        {h + 149, 0},                             // first record half written
        {h + 150, 1}, {h + 2 * 150 + 1, 2},       // whole records, with an end mark
        {h + 7 * 150, 5},                         // more bytes than the count says
        {10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeRecords(*header, c.size), c.whole) << c.size;

    EXPECT_FALSE(ParseDbfHeader(std::string(31, '\0')));
    std::string bad = EncodeDbfHeader(1, kDay);
    bad[8] = 10;  // header length 10
    bad[9] = 0;
    EXPECT_FALSE(ParseDbfHeader(bad));
    EXPECT_FALSE(RecordWritten(std::string(150, '\0')));
    EXPECT_EQ(ParseBillingRecord("short"), (BillingRecord{.date = "hort", .deletion = 's'}));
}

TEST(BillexFilesTest, PbxCollectTailFindsTheLineAndExtensionByCommasFromTheEnd) {
    const std::string line = EncodePbxCollectLine({kDay, "205", "12", "89160000000", 75});
    ASSERT_LT(line.size(), kPbxTailBytes);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    const std::string older = EncodePbxCollectLine({kDay, "999", "99", "1", 1});
    const std::string manyCommas(30, ',');
    const struct {
        const char* what;
        std::string bytes;
        PbxCollectTail expected;
    } cases[] = {
        {"one line", line, {"12", "205"}},
        {"the last of several lines", older + older + line, {"12", "205"}},
        {"fewer than 16 commas", "a,b,c,d\r\n", {"", ""}},
        {"16 commas: line only", " x,co " + std::string(15, ','), {"co", ""}},
        {"the first byte is never a comma", ",co" + std::string(15, ','), {"", ""}},
        {"empty", "", {"", ""}},
        {"commas only", manyCommas, {"", ""}},
        {"field to the end", "x,e,,,c" + std::string(15, ',') + "tail", {"c", "e"}},
    };
    for (const auto& c : cases) {
        const std::string_view b = c.bytes;
        const auto tail = b.size() > kPbxTailBytes ? b.substr(b.size() - kPbxTailBytes) : b;
        EXPECT_EQ(ParsePbxCollectTail(tail), c.expected) << c.what;
    }
    // A comma in a text never moves the fields.
    EXPECT_EQ(ParsePbxCollectTail(EncodePbxCollectLine({kDay, "2,1", "1,2", "x,y", 0})),
              (PbxCollectTail{"1 2", "2 1"}));
}
