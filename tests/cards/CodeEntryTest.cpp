#include "CodeEntry.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace velmora {
namespace {

using testing::TempDir;
using testing::WriteText;

struct EntryCase {
    const char* name;
    TCardType type;
    std::uint8_t format;
    EnteredTexts texts;
    std::variant<CardCode, std::string> expected;
};

EnteredTexts Hex(const char* f1, const char* f2, const char* f3, const char* number,
                 bool f1On = true, bool f2On = true) {
    EnteredTexts t;
    t.f1Enabled = f1On;
    t.f2Enabled = f2On;
    t.f3Enabled = true;
    t.f1 = f1;
    t.f2 = f2;
    t.f3 = f3;
    t.number = number;
    return t;
}

EnteredTexts Dec(const char* facility, const char* number) {
    EnteredTexts t;
    t.decimal = facility;
    t.number = number;
    return t;
}

const std::string kBadFacility = "Неверное значение в поле Facility.";
const std::string kBadNumber = "Номер карты должен быть в диапазоне от 0 до 65535.";
const std::string kHid37Range = "Допустимый диапазон значений Facility от 00 00 00 до 07 FF FF.";
const std::string kMotorolaRange = "Допустимый диапазон значений Facility от  00 00 до 03 FF.";

class ValidateEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ValidateEntryTest, StoresOrRefuses) {
    const auto& row = GetParam();
    EXPECT_EQ(ValidateEntry(row.type, row.format, row.texts), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateEntryTest,
    ::testing::Values(
        EntryCase{"HexEm", ctEM4100, 0, Hex("ab", "0", "FF", "1234"),
                  CardCode{0xAB, 0, 0xFF, 1234}},
        EntryCase{"DisabledFieldCountsAsZero", ctHID26, 0, Hex("zz", "zz", "7B", "1", false, false),
                  CardCode{0, 0, 0x7B, 1}},
        EntryCase{"EmptyOpenHexField", ctEM4100, 0, Hex("", "00", "00", "1"), kBadFacility},
        EntryCase{"SignInHexField", ctEM4100, 0, Hex("-1", "00", "00", "1"), kBadFacility},
        EntryCase{"Number65535", ctEM4100, 0, Hex("0", "0", "0", "65535"),
                  CardCode{0, 0, 0, 65535}},
        EntryCase{"Number65536", ctEM4100, 0, Hex("0", "0", "0", "65536"), kBadNumber},
        EntryCase{"NumberEmpty", ctEM4100, 0, Hex("0", "0", "0", ""), kBadNumber},
        EntryCase{"NumberNegative", ctEM4100, 0, Hex("0", "0", "0", "-1"), kBadNumber},
        EntryCase{"Hid37DigitAbove7", ctHID37, 0, Hex("8", "00", "00", "1"), kHid37Range},
        EntryCase{"MotorolaDigitAbove3", ctMotorola, 0, Hex("00", "4", "00", "1", false),
                  kMotorolaRange},
        EntryCase{"FacilityBeforeNumber", ctEM4100, 0, Hex("x", "0", "0", "-5"), kBadFacility},
        EntryCase{"NumberBeforeRange", ctHID37, 0, Hex("9", "0", "0", "70000"), kBadNumber},
        EntryCase{"UnknownType", 6, 0, Hex("0", "0", "0", "1"), std::string("Не задан тип карты.")},
        // The decimal form holds each type to its facility range, at and just past each limit.
        EntryCase{"DecEmMax", ctEM4100, 1, Dec("16777215", "1"), CardCode{0xFF, 0xFF, 0xFF, 1}},
        EntryCase{"DecEmOver", ctEM4100, 1, Dec("16777216", "1"), kBadFacility},
        EntryCase{"DecEmNegative", ctEM4100, 1, Dec("-1", "1"), kBadFacility},
        EntryCase{"DecHid26Max", ctHID26, 1, Dec("255", "1"), CardCode{0, 0, 0xFF, 1}},
        EntryCase{"DecHid26Over", ctHID26, 1, Dec("256", "1"), kBadFacility},
        EntryCase{"DecHid26FarOver", ctHID26, 1, Dec("300", "1"), kBadFacility},
        EntryCase{"DecHid34Max", ctHID34, 1, Dec("65535", "1"), CardCode{0, 0xFF, 0xFF, 1}},
        EntryCase{"DecHid34Over", ctHID34, 1, Dec("65536", "1"), kBadFacility},
        EntryCase{"DecHid37Max", ctHID37, 1, Dec("524287", "1"), CardCode{7, 0xFF, 0xFF, 1}},
        EntryCase{"DecHid37Over", ctHID37, 1, Dec("524288", "1"), kHid37Range},
        EntryCase{"DecMotorolaMax", ctMotorola, 1, Dec("1023", "1"), CardCode{0, 3, 0xFF, 1}},
        EntryCase{"DecMotorolaOver", ctMotorola, 1, Dec("1024", "1"), kMotorolaRange},
        EntryCase{"DecMotorolaF1", ctMotorola, 1, Dec("65536", "1"), kMotorolaRange},
        EntryCase{"DecNumberBeforeRange", ctHID26, 1, Dec("300", "70000"), kBadNumber},
        EntryCase{"DecEmpty", ctEM4100, 1, Dec("", "1"), kBadFacility},
        EntryCase{"DecPastedHex", ctEM4100, 1, Dec("$10", "1"), CardCode{0, 0, 0x10, 1}},
        EntryCase{"OtherFormatReadsDecimal", ctEM4100, 2, Dec("258", "1"), CardCode{0, 1, 2, 1}}),
    [](const auto& row) { return row.param.name; });

struct PanelCase {
    TCardType type;
    FieldSetup f1, f2, f3, number;
};

class CodePanelTest : public ::testing::TestWithParam<PanelCase> {};

TEST_P(CodePanelTest, ShowsTheStoredCodeOfTheType) {
    TempDir dir;
    WriteText(dir / "v.ini",
              "[EM4100]\nFacility1=1\nFacility2=2\nFacility3=3\nNumber=1234\n"
              "[HID26]\nFacility1=1\nFacility2=2\nFacility3=123\nNumber=1\n"
              "[HID34]\nFacility2=18\nFacility3=52\nNumber=65535\n"
              "[HID37]\nFacility1=16\nFacility2=255\nFacility3=0\nNumber=7\n"
              "[Motorolla]\nFacility1=1\nFacility2=3\nFacility3=255\nNumber=65534\n");
    const TData settings(dir / "v.ini");
    const auto& row = GetParam();
    const auto panel = CodePanelFor(row.type, settings);
    EXPECT_EQ(panel.f1, row.f1);
    EXPECT_EQ(panel.f2, row.f2);
    EXPECT_EQ(panel.f3, row.f3);
    EXPECT_EQ(panel.number, row.number);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePanelTest,
    ::testing::Values(
        PanelCase{ctEM4100, {true, 2, "01"}, {true, 2, "02"}, {true, 2, "03"}, {true, 5, "1234"}},
        PanelCase{ctHID26, {false, 2, "00"}, {false, 2, "00"}, {true, 2, "7B"}, {true, 5, "1"}},
        PanelCase{ctHID34, {false, 2, "00"}, {true, 2, "12"}, {true, 2, "34"}, {true, 5, "65535"}},
        // A byte of 16 or more in the one-digit field is shown with two digits.
        PanelCase{ctHID37, {true, 1, "10"}, {true, 2, "FF"}, {true, 2, "00"}, {true, 5, "7"}},
        PanelCase{
            ctMotorola, {false, 2, "00"}, {true, 1, "3"}, {true, 2, "FF"}, {true, 5, "65534"}},
        PanelCase{ctNone, {false, 2, "00"}, {false, 2, "00"}, {false, 2, "00"}, {false, 5, "0"}}));

TEST(CodePanelTest, DecimalFieldAndCaption) {
    TempDir dir;
    WriteText(dir / "v.ini",
              "[Common]\nFacilityFormat=2\n[EM4100]\nFacility1=1\nFacility2=2\nFacility3=3\n");
    const TData settings(dir / "v.ini");
    const auto em = CodePanelFor(ctEM4100, settings);
    EXPECT_EQ(em.facilityCaption, "Facility-код (dec)");
    EXPECT_TRUE(em.decimalEnabled);
    EXPECT_EQ(em.decimalText, "66051");
    const auto none = CodePanelFor(ctNone, settings);
    EXPECT_FALSE(none.decimalEnabled);
    EXPECT_EQ(none.decimalText, "0");
}

TEST(KeyFilterTest, PassesOnlyWhatTheFieldTakes) {
    EXPECT_EQ(FilterHexKey('a'), 'A');
    EXPECT_EQ(FilterHexKey('F'), 'F');
    EXPECT_EQ(FilterHexKey('7'), '7');
    EXPECT_EQ(FilterHexKey('\b'), '\b');
    for (const char c : {'g', 'G', '-', ' ', '\t', '\x16', 'z'}) {
        EXPECT_EQ(FilterHexKey(c), 0) << int{c};
    }
    EXPECT_EQ(FilterDigitKey('0'), '0');
    EXPECT_EQ(FilterDigitKey('\b'), '\b');
    for (const char c : {'a', '-', '+', ' ', '\r'}) {
        EXPECT_EQ(FilterDigitKey(c), 0) << int{c};
    }
}

}  // namespace
}  // namespace velmora
