#include "IniDocument.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(IniDocumentTest, FindsSectionsAndKeysRegardlessOfCase) {
    const IniDocument ini("; comment\n[common]\n  PORT = 7 \n[Other]\nport=9\n");
    EXPECT_EQ(ini.Get("Common", "Port"), "7");
    EXPECT_EQ(ini.Get("OTHER", "port"), "9");
    EXPECT_EQ(ini.Get("Common", "Missing"), std::nullopt);
    EXPECT_EQ(ini.Get("Missing", "Port"), std::nullopt);
}

TEST(IniDocumentTest, ByteOrderMarkIsNoPartOfTheFirstSection) {
    const IniDocument ini("\xEF\xBB\xBF[Common]\r\nPort=7\r\n");
    EXPECT_EQ(ini.Get("Common", "Port"), "7");
}

TEST(IniDocumentTest, IgnoresCommentsAndTheFirstMatchWins) {
    const IniDocument ini("[A]\n;Key=1\n#Key=2\nKey=3\nKey=4\n[a]\nKey=5\n");
    EXPECT_EQ(ini.Get("a", "key"), "3");
}

struct EditCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class IniDocumentEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniDocumentEditTest, ChangesOnlyTheOneKey) {
    IniDocument ini(GetParam().before);
    ini.Set(GetParam().section, GetParam().key, GetParam().value);
    EXPECT_EQ(ini.ToString(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniDocumentEditTest,
    ::testing::Values(
        EditCase{"ReplacesValueKeepingKeySpellingAndSpacing",
                 "; keep me\n[Common]\nport = 1\nUnknown=x\n\n[Other]\nPort=5\n", "COMMON", "Port",
                 "3", "; keep me\n[Common]\nport = 3\nUnknown=x\n\n[Other]\nPort=5\n"},
        EditCase{"AppendsKeyAfterSectionsLastEntryBeforeBlankLines",
                 "[Common]\nPort=1\n\n[HID26]\nNumber=2\n", "Common", "Locked", "0",
                 "[Common]\nPort=1\nLocked=0\n\n[HID26]\nNumber=2\n"},
        EditCase{"AppendsSectionAtTheEnd", "[Common]\nPort=1", "EM4100", "Number", "65535",
                 "[Common]\nPort=1\n[EM4100]\nNumber=65535\n"},
        EditCase{"KeepsWindowsLineEndings", "[Common]\r\nPort=1\r\n", "Common", "CountOk", "4",
                 "[Common]\r\nPort=1\r\nCountOk=4\r\n"},
        EditCase{"CreatesFromNothing", "", "Common", "Port", "2", "[Common]\nPort=2\n"},
        EditCase{"KeepsTheByteOrderMark", "\xEF\xBB\xBF[Common]\r\nPort=1\r\n", "Common", "Port",
                 "2", "\xEF\xBB\xBF[Common]\r\nPort=2\r\n"},
        EditCase{"KeepsTheByteOrderMarkOfAnOtherwiseEmptyFile", "\xEF\xBB\xBF", "Common", "Port",
                 "2", "\xEF\xBB\xBF[Common]\nPort=2\n"},
        EditCase{"AppendsToUnterminatedLastLine", "[Common]\nPort=1", "Common", "Locked", "1",
                 "[Common]\nPort=1\nLocked=1\n"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora
