#include "shared/RawUdpFrame.h"

#include <gtest/gtest.h>

namespace {

TEST(RawUdpFrame, QueryFrameHasTheKnownHeaderAndLengths) {
    const shared::MacAddress mac = {'K', '1', 'O', 'M', 0, 5};
    const auto frame = shared::K1oFrame(mac, {192, 168, 0, 10}, shared::K1oQueryPayload());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 53u);
    const std::vector<std::uint8_t> header(frame->begin() + 14, frame->begin() + 34);
    const std::vector<std::uint8_t> expected = {0x45, 0x00, 0x00, 0x27, 0x00, 0x1D, 0x00, 0x00, 0xFE, 0x11,
                                                0xFB, 0xF6, 0, 0, 0, 0, 0xC0, 0xA8, 0x00, 0x0A};
    EXPECT_EQ(header, expected);
    EXPECT_EQ((*frame)[38], 0x00);
    EXPECT_EQ((*frame)[39], 0x13);
    EXPECT_EQ((*frame)[34] << 8 | (*frame)[35], 5520);
    EXPECT_EQ((*frame)[36] << 8 | (*frame)[37], 5521);
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), frame->begin()));

    std::array<std::uint8_t, 52> settings{};
    const auto write = shared::K1oFrame(mac, {192, 168, 0, 10}, shared::K1oSettingsPayload(settings));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->size(), 113u);
    EXPECT_EQ((*write)[17], 99);
    EXPECT_EQ((*write)[39], 79);
    // A header with its checksum in place sums to zero.
    EXPECT_EQ(shared::InternetChecksum(std::span(write->data() + 14, 20)), 0);
    EXPECT_FALSE(shared::K1oFrame(mac, {1, 2, 3, 4}, std::vector<std::uint8_t>(215)));
}

TEST(RawUdpFrame, ChecksumOfOddLengthCountsTheLastByteAsHighHalf) {
    const std::uint8_t even[] = {0x12, 0x34, 0x56, 0x00};
    const std::uint8_t odd[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(shared::InternetChecksum(even), shared::InternetChecksum(odd));
    EXPECT_EQ(shared::InternetChecksum({}), 0xFFFF);
}

TEST(RawUdpFrame, UnitIdentifiers) {
    struct Case {
        std::uint8_t hi, lo;
        std::optional<std::string> id;
    } cases[] = {
        {0, 5, "VARNET_K1OM0005"}, {1, 2, "VARNET_K1OM0258"}, {39, 15, "VARNET_K1OM9999"}, {39, 16, std::nullopt},
        {255, 255, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::K1oUnitId(shared::K1oNumber(c.hi, c.lo)), c.id) << int(c.hi);
}

}  // namespace
