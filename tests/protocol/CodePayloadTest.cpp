// The code bytes of write step 2 and of a read answer, one row a format, each worked by hand from
// lurenta232/PROTOCOL.md: the program writes with the encoder, the device library and the virtual
// reader-writer read with the parser, so both must agree on every byte.
#include <gtest/gtest.h>

#include "CodePayload.h"
#include "Encodings.h"
#include "HexBytes.h"

namespace velmora::protocol {
namespace {

using hex::Bytes;
using hex::Hex;
using transponder::CardCode;
using transponder::Family;
using transponder::Format;

struct PayloadRow {
    const char* name;
    WriteRequest request;
    const char* payload;
    const char* answer;
};

class CodePayloadTest : public ::testing::TestWithParam<PayloadRow> {};

TEST_P(CodePayloadTest, WritePayloadAndReadAnswerBothWays) {
    const auto& row = GetParam();
    const auto family = transponder::FamilyOf(row.request.format);
    EXPECT_EQ(WritePayload(row.request), Hex(row.payload));
    EXPECT_EQ(ParseWritePayload(family, Hex(row.payload)), row.request);
    EXPECT_EQ(ReadAnswerData(row.request.format, row.request.code), Hex(row.answer));
    const auto answer = ParseReadAnswer(family, Hex(row.answer));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, row.request.code);
    EXPECT_EQ(answer->bits.has_value(), family == Family::Hid);
    if (answer->bits) {
        EXPECT_EQ(*answer->bits, transponder::WiegandLength(row.request.format));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePayloadTest,
    ::testing::Values(PayloadRow{"EmMarine",
                                 {Format::EmMarine, {0x06, 0x00, 0x12, 0x59E3}, 0x60},
                                 "06 00 12 59E3 60",
                                 "06 00 12 59E3"},
                      PayloadRow{"Hid26",
                                 {Format::Hid26, {0, 0, 0x7B, 1}, 0x20},
                                 "1A 00 00 7B 0001 20",
                                 "1A 00 00 7B 0001"},
                      PayloadRow{"Hid34",
                                 {Format::Hid34, {0, 0x12, 0x34, 2}, 0x61},
                                 "22 00 12 34 0002 61",
                                 "22 00 12 34 0002"},
                      PayloadRow{"Hid37",
                                 {Format::Hid37, {7, 0xFF, 0xFF, 3}, 0x65},
                                 "25 07 FF FF 0003 65",
                                 "25 07 FF FF 0003"},
                      PayloadRow{"Motorola",
                                 {Format::Motorola, {0, 3, 0xFF, 65534}, 0x44},
                                 "1B 00 03 FF FFFE 44",
                                 "00 03 FF FFFE"}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusedRow {
    const char* name;
    Family family;
    const char* bytes;
};

class RefusedPayloadTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedPayloadTest, IsNoWriteRequest) {
    EXPECT_FALSE(ParseWritePayload(GetParam().family, Hex(GetParam().bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPayloadTest,
    ::testing::Values(RefusedRow{"EmEmpty", Family::EmMarine, ""},
                      RefusedRow{"EmShort", Family::EmMarine, "06 00 12 59E3"},
                      RefusedRow{"EmWithALengthByte", Family::EmMarine, "1A 06 00 12 59E3 60"},
                      RefusedRow{"HidEmpty", Family::Hid, ""},
                      RefusedRow{"HidWithoutLength", Family::Hid, "00 00 7B 0001 20"},
                      RefusedRow{"HidLengthNoFormatHas", Family::Hid, "23 00 00 7B 0001 20"},
                      RefusedRow{"MotorolaEmpty", Family::Motorola, ""},
                      RefusedRow{"MotorolaWithoutTag", Family::Motorola, "00 03 FF FFFE 44"},
                      RefusedRow{"MotorolaOtherTag", Family::Motorola, "1C 00 03 FF FFFE 44"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadAnswerTest, OnlyTheFamilysLengthIsAnAnswer) {
    for (const auto family : {Family::EmMarine, Family::Motorola}) {
        EXPECT_FALSE(ParseReadAnswer(family, Hex("")));
        EXPECT_FALSE(ParseReadAnswer(family, Hex("00 03 FF FF")));
        EXPECT_FALSE(ParseReadAnswer(family, Hex("1A 00 03 FF FFFE")));
    }
    EXPECT_FALSE(ParseReadAnswer(Family::Hid, Hex("00 03 FF FFFE")));
    EXPECT_FALSE(ParseReadAnswer(Family::Hid, Hex("22 00 12 34 0002 00")));
}

TEST(ReadAnswerTest, KeepsABitLengthNoFormatHas) {
    // A reader may decode a HID layout the card model lacks; what it reports is shown as it is.
    const auto answer = ParseReadAnswer(Family::Hid, Hex("23 00 12 34 0002"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bits, std::optional<std::uint8_t>(35));
    EXPECT_EQ(answer->code, (CardCode{0, 0x12, 0x34, 2}));
}

}  // namespace
}  // namespace velmora::protocol
