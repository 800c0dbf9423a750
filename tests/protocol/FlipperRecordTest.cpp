// The Flipper Zero's protocol records for the program's cards, each worked by hand from the
// public layouts: both ways, and what the records cannot carry.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Encodings.h"
#include "FlipperRecord.h"
#include "HexBytes.h"

namespace velmora::protocol::flipper {
namespace {

using hex::Hex;
using transponder::CardCode;
using transponder::CardReading;
using transponder::Format;

struct RecordRow {
    const char* name;
    Format format;
    CardCode code;
    const char* protocol;
    const char* data;
};

class FlipperRecordTest : public ::testing::TestWithParam<RecordRow> {};

TEST_P(FlipperRecordTest, CardAndRecordGiveEachOther) {
    const auto& row = GetParam();
    const Record record{row.protocol, Hex(row.data)};
    EXPECT_EQ(RecordFor(row.format, row.code), record);
    EXPECT_EQ(ReadingOf(record), (CardReading{row.format, row.code}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperRecordTest,
    ::testing::Values(
        RecordRow{"EmMarine", Format::EmMarine, {0x01, 0x02, 0x03, 0x04D2}, "EM4100", "01020304D2"},
        // Facility and number, nothing else: the H10301 decoder checks the parities itself.
        RecordRow{"Hid26", Format::Hid26, {0, 0, 118, 1603}, "H10301", "760643"},
        // The 44-bit words of transponder/Encodings.h, four zero bits behind: H10306 facility
        // 0x1234 card 999 is 26 2468 07CF (header bit 37, start bit 34, E 1, O 1) ...
        RecordRow{"Hid34", Format::Hid34, {0, 0x12, 0x34, 999}, "HIDProx", "026246807CF0"},
        // ... and H10304 facility 666, cardholder 31337 is 10 29A0 F4D2 (no header).
        RecordRow{"Hid37", Format::Hid37, {0x00, 0x14, 0xD0, 31337}, "HIDProx", "01029A0F4D20"},
        // The two public Motorola cards: frame bits 33..59 and 62..63, then three zeros.
        // A0000000 A0002021 (facility 258, card 2): 0 0100 0000 0000 0000 0100 0000 0100 + 01.
        RecordRow{"MotorolaFacility258Card2",
                  Format::Motorola,
                  {0, 0x01, 0x02, 2},
                  "Indala26",
                  "40004048"},
        // A0000000 E308C0C1 (facility 437, card 72): 1 1000 1100 0010 0011 0000 0011 0000 + 01.
        RecordRow{"MotorolaFacility437Card72",
                  Format::Motorola,
                  {0, 0x01, 0xB5, 72},
                  "Indala26",
                  "C6118188"},
        RecordRow{"MotorolaHighestFacility",
                  Format::Motorola,
                  {0, 0x01, 0xFF, 65535},
                  "Indala26",
                  "FFFFFFE8"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FlipperIndalaTest, BothPublicMotorolaFramesGoThroughTheRecordUnchanged) {
    for (const std::uint64_t frame : {0xA0000000A0002021ULL, 0xA0000000E308C0C1ULL}) {
        const auto data = Indala26Data(frame);
        ASSERT_TRUE(data);
        EXPECT_EQ(Indala26Frame(*data), frame);
    }
}

TEST(FlipperIndalaTest, FacilityBit9HasNoPlaceInTheRecord) {
    // Frame bit 60 carries facility bit 9 (512); the record has bits 33..59 and 62..63 only.
    EXPECT_FALSE(RecordFor(Format::Motorola, {0, 0x02, 0x00, 1}));
    EXPECT_FALSE(RecordFor(Format::Motorola, {0, 0x03, 0xFF, 1}));
    EXPECT_TRUE(RecordFor(Format::Motorola, {0, 0x01, 0xFF, 1}));
    EXPECT_FALSE(Indala26Data(0xA0000000A0002021ULL | 0b1000));  // bit 60
    EXPECT_FALSE(Indala26Data(0xA0000000A0002021ULL | 0b0100));  // bit 61
    // The three bits behind the data are not the frame's: the decoder never writes them.
    EXPECT_EQ(Indala26Frame(0x40004048 | 0b111), 0xA0000000A0002021ULL);
}

TEST(FlipperIndalaTest, EveryFacilityTheRecordTakesAndEveryNumberComeBack) {
    for (unsigned facility = 0; facility <= kIndala26MaxFacility; facility += 37) {
        for (unsigned number : {0u, 1u, 72u, 4095u, 4096u, 65535u}) {
            const CardCode code{0, static_cast<std::uint8_t>(facility >> 8),
                                static_cast<std::uint8_t>(facility),
                                static_cast<std::uint16_t>(number)};
            const auto record = RecordFor(Format::Motorola, code);
            ASSERT_TRUE(record) << facility << "/" << number;
            EXPECT_EQ(ReadingOf(*record), (CardReading{Format::Motorola, code}))
                << facility << "/" << number;
        }
    }
}

// Records that are no card of ours: another protocol, a HID layout of another length, a
// Motorola frame whose parities fail, data of the wrong length.
struct ForeignRow {
    const char* name;
    const char* protocol;
    const char* data;
};

class FlipperForeignRecordTest : public ::testing::TestWithParam<ForeignRow> {};

TEST_P(FlipperForeignRecordTest, IsNoCardOfOurs) {
    EXPECT_FALSE(ReadingOf({GetParam().protocol, Hex(GetParam().data)}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperForeignRecordTest,
    ::testing::Values(ForeignRow{"AnotherProtocol", "FDX-B", "0102030405060708090A0B"},
                      // A 35-bit word: header bit 37, start bit 35.
                      ForeignRow{"Hid35", "HIDProx", "028000000000"},
                      // Card 437/72 with card number bit 0 (frame bit 41) turned.
                      ForeignRow{"IndalaWithABadParity", "Indala26", "C6918188"},
                      // The same card with 11 for its last two bits.
                      ForeignRow{"IndalaWithAnotherEnding", "Indala26", "C6118198"},
                      ForeignRow{"ShortEm", "EM4100", "01020304"},
                      ForeignRow{"LongH10301", "H10301", "76064300"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FlipperRecordTest, OtherEmRatesAreEmMarineToo) {
    for (const char* name : {"EM4100/32", "EM4100/16"}) {
        EXPECT_EQ(ReadingOf({name, Hex("01020304D2")}),
                  (CardReading{Format::EmMarine, {1, 2, 3, 0x04D2}}));
    }
}

TEST(FlipperRecordTest, HidProxOfA26BitCardIsHid26) {
    // H10301 facility 118, card 1603 read by the HIDProx decoder: 20 06EC 0C86.
    EXPECT_EQ(ReadingOf({"HIDProx", Hex("02006EC0C860")}),
              (CardReading{Format::Hid26, {0, 0, 118, 1603}}));
}

TEST(FlipperRecordTest, HexTextIsUpperCaseBothWays) {
    EXPECT_EQ(HexText(Hex("0a1B00ff")), "0A1B00FF");
    EXPECT_EQ(ParseHexText("0a1B00ff"), Hex("0A1B00FF"));
    EXPECT_FALSE(ParseHexText("0A1"));
    EXPECT_FALSE(ParseHexText("0G"));
}

}  // namespace
}  // namespace velmora::protocol::flipper
