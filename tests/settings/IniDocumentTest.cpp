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

// Files the Windows profile functions write: code page 1251 text, CRLF line ends. Every byte that
// is no key being set must come back as it was, and the keys the program reads must be found
// beside Cyrillic comments, keys and sections.
struct ProfileCase {
    const char* name;
    const char* before;
    const char* readKey;    // in section Common
    const char* readValue;  // nullptr: the key is not there
    const char* setKey;     // in section Common
    const char* setValue;
    const char* after;
};

class WindowsProfileFileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(WindowsProfileFileTest, ReadsAndRewritesWithoutLoss) {
    const auto& row = GetParam();
    IniDocument ini(row.before);
    EXPECT_EQ(ini.Get("Common", row.readKey),
              row.readValue != nullptr ? std::optional<std::string>(row.readValue) : std::nullopt);
    ini.Set("Common", row.setKey, row.setValue);
    EXPECT_EQ(ini.ToString(), row.after);
    EXPECT_EQ(IniDocument(ini.ToString()).Get("Common", row.setKey),
              std::optional<std::string>(row.setValue));
}

// "; Настройки станции", "Оператор=Петров", "[Настройки]" in code page 1251.
#define VELMORA_CP1251_COMMENT "; \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8 \xF1\xF2\xE0\xED\xF6\xE8\xE8"
#define VELMORA_CP1251_ENTRY "\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0=\xCF\xE5\xF2\xF0\xEE\xE2"
#define VELMORA_CP1251_SECTION "[\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8]"

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsProfileFileTest,
    ::testing::Values(
        ProfileCase{"CyrillicCommentAndEntryStayByteForByte",
                    VELMORA_CP1251_COMMENT "\r\n[Common]\r\nPort=3\r\n" VELMORA_CP1251_ENTRY "\r\n",
                    "Port", "3", "Port", "4",
                    VELMORA_CP1251_COMMENT "\r\n[Common]\r\nPort=4\r\n" VELMORA_CP1251_ENTRY
                                           "\r\n"},
        ProfileCase{"ACyrillicSectionIsAnotherSection",
                    VELMORA_CP1251_SECTION "\r\nPort=9\r\n[Common]\r\nPort=3\r\n", "Port", "3",
                    "CountOk", "12",
                    VELMORA_CP1251_SECTION "\r\nPort=9\r\n[Common]\r\nPort=3\r\nCountOk=12\r\n"},
        ProfileCase{
            "NewSectionTakesTheFilesLineEnds",
            VELMORA_CP1251_SECTION "\r\n" VELMORA_CP1251_ENTRY "\r\n", "Port", nullptr, "Port", "2",
            VELMORA_CP1251_SECTION "\r\n" VELMORA_CP1251_ENTRY "\r\n[Common]\r\nPort=2\r\n"},
        ProfileCase{"UnterminatedLastLineGetsCrLf", "[Common]\r\nPort=3", "Port", "3", "Locked",
                    "1", "[Common]\r\nPort=3\r\nLocked=1\r\n"},
        // 0x98 is no character of code page 1251; 0xA0 is its no-break space, not a blank.
        ProfileCase{"BytesOutsideTheCodePageAndNoBreakSpaceSurvive",
                    "[Common]\r\n;\x98\xA0\r\nPort=\xA0"
                    "5\r\nLocked=0\r\n",
                    "Port",
                    "\xA0"
                    "5",
                    "Locked", "1",
                    "[Common]\r\n;\x98\xA0\r\nPort=\xA0"
                    "5\r\nLocked=1\r\n"}),
    [](const auto& row) { return row.param.name; });

#undef VELMORA_CP1251_COMMENT
#undef VELMORA_CP1251_ENTRY
#undef VELMORA_CP1251_SECTION

}  // namespace
}  // namespace velmora
