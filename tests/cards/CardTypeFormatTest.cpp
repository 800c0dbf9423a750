#include "CardTypeFormat.h"

#include <gtest/gtest.h>

#include "Codes.h"

namespace velmora {
namespace {

using transponder::Format;

struct PairRow {
    TCardType type;
    Format format;
};

class CardTypeFormatTest : public ::testing::TestWithParam<PairRow> {};

TEST_P(CardTypeFormatTest, MapsBothWays) {
    EXPECT_EQ(FormatOf(GetParam().type), GetParam().format);
    EXPECT_EQ(CardTypeOf(GetParam().format), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardTypeFormatTest,
    ::testing::Values(PairRow{ctEM4100, Format::EmMarine}, PairRow{ctHID26, Format::Hid26},
                      PairRow{ctHID34, Format::Hid34}, PairRow{ctHID37, Format::Hid37},
                      PairRow{ctMotorola, Format::Motorola}),
    [](const auto& row) { return std::string(transponder::FormatName(row.param.format)); });

TEST(CardTypeFormatTest, EveryFormatHasACardTypeAndNothingElseHasAFormat) {
    for (const auto format : transponder::kAllFormats) {
        EXPECT_TRUE(IsCardType(CardTypeOf(format))) << transponder::FormatName(format);
    }
    for (const TCardType type : {ctNone, TCardType{6}, TCardType{255}}) {
        EXPECT_EQ(FormatOf(type), std::nullopt) << int{type};
    }
}

struct OfferRow {
    const char* name;
    std::uint8_t capabilities;
    std::vector<TCardType> offered;
};

class CardTypesForTest : public ::testing::TestWithParam<OfferRow> {};

TEST_P(CardTypesForTest, OffersTheTypesOfTheFamiliesTheReaderHandles) {
    EXPECT_EQ(CardTypesFor(GetParam().capabilities), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardTypesForTest,
    ::testing::Values(OfferRow{"Nothing", 0, {}},
                      OfferRow{"Everything",
                               protocol::kAllCapabilities,
                               {ctEM4100, ctHID26, ctHID34, ctHID37, ctMotorola}},
                      OfferRow{"EmByItsLowBit", 0x01, {ctEM4100}},
                      OfferRow{"HidByItsHighBit", 0x08, {ctHID26, ctHID34, ctHID37}},
                      OfferRow{"MotorolaByItsLowBit", 0x10, {ctMotorola}},
                      OfferRow{"NoMotorola",
                               protocol::kCapabilityEmMarine | protocol::kCapabilityHid,
                               {ctEM4100, ctHID26, ctHID34, ctHID37}},
                      OfferRow{"BitsAboveTheFamilies", 0xC0, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora
