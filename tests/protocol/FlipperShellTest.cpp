// The Flipper Zero's command-line text as the host takes it apart: transcripts worked by hand
// from the firmware's printf formats of both shells.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FlipperShell.h"
#include "HexBytes.h"

namespace velmora::protocol::flipper {
namespace {

using hex::Hex;

TEST(FlipperShellTest, PlainDropsColoursAndBells) {
    EXPECT_EQ(Plain("\x1b[31mcould not find command `x`, try `help`\x1b[0m\r\n>: "),
              "could not find command `x`, try `help`\r\n>: ");
    EXPECT_EQ(Plain("Welcome to \x1b[38;2;255;130;0mFlipper Zero\x1b[97m Command Line Interface!"),
              std::string(kWelcome));
    EXPECT_EQ(Plain("`x` command not found\a"), "`x` command not found");
}

struct PromptRow {
    const char* name;
    const char* text;
    bool prompt;
};

class FlipperPromptTest : public ::testing::TestWithParam<PromptRow> {};

TEST_P(FlipperPromptTest, OnlyATrailingPromptOnItsOwnLineCounts) {
    EXPECT_EQ(EndsWithPrompt(GetParam().text), GetParam().prompt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperPromptTest,
    ::testing::Values(PromptRow{"AfterOutput", "Reading stopped\r\n\r\n>: ", true},
                      PromptRow{"AfterCtrlC13", "^C\r\n>: ", true}, PromptRow{"Alone", ">: ", true},
                      PromptRow{"TypedOnTheLine", "\r\n>: rfid", false},
                      PromptRow{"InsideALine", "FC: 12 >: ", false},
                      PromptRow{"Nothing", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusalRow {
    const char* name;
    const char* output;
    Refusal refusal;
};

class FlipperRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(FlipperRefusalTest, KnowsEachShellsWords) {
    EXPECT_EQ(RefusalIn(Plain(GetParam().output)), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperRefusalTest,
    ::testing::Values(
        RefusalRow{"Unknown13", "\x1b[31mcould not find command `rfid`, try `help`\x1b[0m",
                   Refusal::UnknownCommand},
        RefusalRow{"Unknown12",
                   "`rfid` command not found, use `help` or `?` to list all available commands\a",
                   Refusal::UnknownCommand},
        RefusalRow{"PluginNotLoaded13", "\x1b[31mfailed to load external command\x1b[0m",
                   Refusal::PluginNotLoaded},
        RefusalRow{"ApplicationOpen13",
                   "\x1b[31mthis command cannot be run while an application is open\x1b[0m",
                   Refusal::ApplicationOpen},
        RefusalRow{"ApplicationOpen12", "Other application is running, close it first",
                   Refusal::ApplicationOpen},
        RefusalRow{"Usage", "Usage:\r\nrfid read <optional: normal | indala>\r\n", Refusal::None}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FlipperShellTest, FirmwareLineFromTheBannerOrDeviceInfo) {
    EXPECT_EQ(FirmwareLine("Run `help` or `?` to list available commands\r\n\r\nFirmware version: "
                           "release 1.3.4 (a1b2c3d4 built on 01-04-2025)\r\n\r\n>: "),
              "release 1.3.4 (a1b2c3d4 built on 01-04-2025)");
    EXPECT_EQ(FirmwareLine("hardware_model                : Flipper Zero\r\n"
                           "firmware_version              : 1.2.0\r\n"),
              "1.2.0");
    EXPECT_FALSE(FirmwareLine("firmware_version_extra        : 9\r\n>: "));
    EXPECT_FALSE(FirmwareLine("\r\n>: "));
}

TEST(FlipperShellTest, VersionIsTheFirstDottedNumber) {
    const auto version = VersionIn("release 1.3.4 (a1b2c3d4 built on 01-04-2025)");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1);
    EXPECT_EQ(version->minor, 3);
    EXPECT_EQ(version->patch, 4);
    EXPECT_FALSE(VersionIn("dev (a1b2c3d4 built on x)"));
}

struct ReadRow {
    const char* name;
    const char* output;
    std::optional<Record> record;
};

class FlipperReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(FlipperReadTest, TakesTheRecordLineOnly) {
    EXPECT_EQ(ReadRecord(Lines(GetParam().output)), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperReadTest,
    ::testing::Values(
        ReadRow{"Em",
                "Reading RFID...\r\nPress Ctrl+C to abort\r\nEM4100 01020304D2\r\nFC: 003\nCard: "
                "01234 (RF/64)\r\nReading stopped\r\n\r\n>: ",
                Record{"EM4100", Hex("01020304D2")}},
        ReadRow{"EmAtRf32",
                "Reading RFID...\r\nPress Ctrl+C to abort\r\nEM4100/32 01020304D2\r\n"
                "Reading stopped\r\n",
                Record{"EM4100/32", Hex("01020304D2")}},
        ReadRow{"Indala",
                "Reading RFID...\r\nPress Ctrl+C to abort\r\nIndala26 C6118188\r\nFC: 234\nCard: "
                "72\nParity: +\nChecksum: +\r\nReading stopped\r\n",
                Record{"Indala26", Hex("C6118188")}},
        ReadRow{
            "StoppedWithoutACard",
            "Reading RFID...\r\nPress Ctrl+C to abort\r\nReading stopped\r\n\r\n>: ", std::nullopt},
        // An info line is never taken for the record, even when it is all that came.
        ReadRow{"InfoLineAlone",
                "Reading RFID...\r\nPress Ctrl+C to abort\r\nFC: 12\r\nReading stopped\r\n",
                std::nullopt},
        ReadRow{"NoReadAtAll", "Usage:\r\nrfid read <optional: normal | indala>\r\n",
                std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FlipperShellTest, WriteCommandSpellsTheRecordAsTheShellTakesIt) {
    EXPECT_EQ(WriteCommand({"HIDProx", Hex("026246807CF0")}), "rfid write HIDProx 026246807CF0");
}

}  // namespace
}  // namespace velmora::protocol::flipper
