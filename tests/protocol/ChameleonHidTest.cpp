#include <gtest/gtest.h>

#include "ChameleonHid.h"
#include "HexBytes.h"

namespace velmora::protocol::chameleon {
namespace {

using hex::Hex;
using transponder::CardCode;
using transponder::Format;

// IDs worked by hand from the 13-byte layout (format, facility 32 bits, number 40 bits, issue
// level, OEM; big-endian) for cards whose facility and number are published.
struct IdRow {
    const char* name;
    Format format;
    CardCode code;
    const char* id;
};

class ChameleonHidTest : public ::testing::TestWithParam<IdRow> {};

TEST_P(ChameleonHidTest, CardAndIdMapBothWays) {
    const auto& row = GetParam();
    const auto id = HidIdFor(row.format, row.code);
    ASSERT_TRUE(id);
    const auto packed = PackHidId(*id);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.end()), Hex(row.id));
    const auto unpacked = UnpackHidId(Hex(row.id));
    ASSERT_TRUE(unpacked);
    const auto card = CardFromHidId(*unpacked);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->format, row.format);
    EXPECT_EQ(card->code, row.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonHidTest,
    ::testing::Values(
        // H10301 facility 118, card 1603.
        IdRow{"H10301", Format::Hid26, {0, 0, 118, 1603}, "01 00000076 0000000643 00 0000"},
        // H10306 facility 0x1234, card 77.
        IdRow{"H10306", Format::Hid34, {0, 0x12, 0x34, 77}, "10 00001234 000000004D 00 0000"},
        // H10304 facility 666, cardholder 31337: the 35 bits 666 << 19 | 31337 = 0x14D07A69,
        // which this program reads as facility 0x14D0 and number 0x7A69.
        IdRow{"H10304", Format::Hid37, {0, 0x14, 0xD0, 0x7A69}, "1B 0000029A 0000007A69 00 0000"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChameleonHidLayoutTest, OtherLayoutsAndOversizedValuesNameNoCard) {
    EXPECT_FALSE(CardFromHidId({kHidH10302, 0, 0x14D07A69}));
    EXPECT_FALSE(CardFromHidId({kHidH10301, 256, 1}));
    EXPECT_FALSE(CardFromHidId({kHidH10304, 1, 0x80000}));
    EXPECT_FALSE(UnpackHidId(Hex("01 00000076 0000000643 00 00")));
    EXPECT_FALSE(HidIdFor(Format::EmMarine, {}));
}

}  // namespace
}  // namespace velmora::protocol::chameleon
