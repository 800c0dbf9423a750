// The emulated Flipper Zero, release by release, held to transcripts worked by hand from the
// firmware's source: what its shell prints for what a user types, and what its rfid command does
// to the card in its field.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ChipConfig.h"
#include "Encodings.h"
#include "FlipperFirmware.h"
#include "FlipperShell.h"
#include "Transponder.h"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;
using Release = FlipperFirmware::Release;
using Fault = FlipperFirmware::Fault;
using transponder::Chip;
using transponder::Format;

class FlipperShellTest : public ::testing::Test {
  protected:
    void Open(Release release = Release::V1_3) {
        firmware_.SetRelease(release);
        const auto banner = firmware_.Connect(now_).text;
        ASSERT_TRUE(banner.ends_with("\r\n>: ")) << banner;
    }
    std::string Type(const std::string& text) { return firmware_.Receive(text, now_).text; }
    // Lets `time` pass on the device's clock, its card time modelled.
    std::string Wait(std::chrono::milliseconds time) {
        std::string output;
        const auto end = now_ + time;
        while (now_ < end) {
            now_ += 5ms;
            output += firmware_.Tick(now_).text;
        }
        return output;
    }

    VirtualReader reader_;
    FlipperFirmware firmware_{reader_};
    FlipperFirmware::Clock::time_point now_ = FlipperFirmware::Clock::now();
};

TEST_F(FlipperShellTest, BannerEndsWithTheFirmwareLineAndThePrompt) {
    firmware_.SetRelease(Release::V1_3);
    const auto banner = firmware_.Connect(now_).text;
    // ANSI_RESET, then "Firmware version: %s %s (%s%s built on %s)\r\n", then "\r\n>: ".
    EXPECT_TRUE(
        banner.ends_with("\x1b[0mFirmware version: release 1.3.4 (00000000 built on "
                         "01-04-2025)\r\n\r\n>: "))
        << banner;
    EXPECT_NE(banner.find("\x1b[97mWelcome to Flipper Zero Command Line Interface!\r\n"),
              std::string::npos);
}

// What each shell prints for the same keys.
struct KeysRow {
    const char* name;
    Release release;
    const char* typed;
    const char* printed;
};

class FlipperKeysTest : public FlipperShellTest, public ::testing::WithParamInterface<KeysRow> {};

TEST_P(FlipperKeysTest, PrintsWhatTheReleasesShellPrints) {
    Open(GetParam().release);
    EXPECT_EQ(Type(GetParam().typed), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperKeysTest,
    ::testing::Values(
        // Echo, then "\r\n" for the Enter key, the output, the prompt on a line of its own.
        KeysRow{"Unknown13", Release::V1_3, "led\r",
                "led\r\n\x1b[31mcould not find command `led`, try `help`\x1b[0m\r\n>: "},
        KeysRow{"Unknown12", Release::V1_2, "led\r",
                "led\r\n`led` command not found, use `help` or `?` to list all available "
                "commands\a\r\n>: "},
        // Ctrl+C at the prompt drops the line; 1.3 shows ^C.
        KeysRow{"CtrlC13", Release::V1_3, "rf\x03", "rf^C\r\n>: "},
        KeysRow{"CtrlC12", Release::V1_2, "rf\x03", "rf\r\n>: "},
        KeysRow{"EmptyLine13", Release::V1_3, "\r", "\r\n>: "},
        KeysRow{"Backspace13", Release::V1_3, "x\x7f", "x\x1b[1D\x1b[0K"},
        KeysRow{"Backspace12", Release::V1_2, "x\x7f", "x\x1b[D\x1b[1P"},
        KeysRow{"RfidUsage13", Release::V1_3, "rfid\r",
                "rfid\r\nUsage:\r\n"
                "rfid read <optional: normal | indala>         - read in ASK/PSK mode\r\n"
                "rfid <write | emulate> <key_type> <key_data>  - write or emulate a card\r\n"
                "rfid raw_read <ask | psk> <filename>          - read and save raw data to a "
                "file\r\n"
                "rfid raw_emulate <filename>                   - emulate raw data (not very "
                "useful, but helps debug protocols)\r\n"
                "rfid raw_analyze <filename>                   - outputs raw data to the cli and "
                "tries to decode it (useful for protocol development)\r\n\r\n>: "},
        KeysRow{"WrongLength", Release::V1_3, "rfid write Indala26 C61181\r",
                "rfid write Indala26 C61181\r\nIndala26 data needs to be 4 bytes long\r\n\r\n>: "},
        KeysRow{"DeviceInfo", Release::V1_2, "device_info\r",
                "device_info\r\n"
                "hardware_model                : Flipper Zero\r\n"
                "hardware_name                 : Velmosim\r\n"
                "firmware_commit               : 00000000\r\n"
                "firmware_branch               : release\r\n"
                "firmware_version              : 1.2.0\r\n"
                "firmware_build_date           : 01-12-2024\r\n\r\n>: "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlipperShellTest, LineOfSpacesLeaves13sCursorPastTheEnd) {
    Open(Release::V1_3);
    EXPECT_EQ(Type("   \r"), "   \r\n>: ");
    // The next character goes out in insert mode: the cursor is where the spaces left it.
    EXPECT_EQ(Type("r"), "\x1b[4hr\x1b[4l");
    Open(Release::V1_2);
    EXPECT_EQ(Type("   \r"), "   \r\n>: ");
    EXPECT_EQ(Type("r"), "r");
}

// The faults of the device and what its shell then prints.
struct FaultRow {
    const char* name;
    Release release;
    Fault fault;
    const char* typed;
    const char* printed;
};

class FlipperFaultTest : public FlipperShellTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FlipperFaultTest, PrintsWhatTheReleasePrints) {
    Open(GetParam().release);
    firmware_.SetFault(GetParam().fault);
    EXPECT_EQ(Type(GetParam().typed), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperFaultTest,
    ::testing::Values(
        FaultRow{"NoSdCard13", Release::V1_3, Fault::NoSdCard, "rfid read\r",
                 "rfid read\r\n\x1b[31mcould not find command `rfid`, try `help`\x1b[0m\r\n>: "},
        // 1.2 has the command built in.
        FaultRow{"NoSdCard12", Release::V1_2, Fault::NoSdCard, "rfid read\r",
                 "rfid read\r\nReading RFID...\r\nPress Ctrl+C to abort\r\n"},
        FaultRow{"ApplicationOpen13", Release::V1_3, Fault::ApplicationOpen, "rfid read\r",
                 "rfid read\r\n\x1b[31mthis command cannot be run while an application is "
                 "open\x1b[0m\r\n>: "},
        FaultRow{"ApplicationOpen12", Release::V1_2, Fault::ApplicationOpen, "rfid read\r",
                 "rfid read\r\nOther application is running, close it first\r\n>: "},
        // device_info may run beside an application.
        FaultRow{"ApplicationOpenDeviceInfo", Release::V1_3, Fault::ApplicationOpen, "help\r",
                 "help\r\nAvailable commands:\r\n\x1b[32m?                             "
                 "device_info                   help                          rfid       "
                 "                   \x1b[0m\r\n>: "},
        FaultRow{"EchoGarbage", Release::V1_3, Fault::EchoGarbage, "rfid", "sghe"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlipperShellTest, NoBannerIsNoSessionAtAll) {
    firmware_.SetFault(Fault::NoBanner);
    EXPECT_EQ(firmware_.Connect(now_).text, "");
    EXPECT_EQ(Type("rfid\r\x03"), "");
}

TEST_F(FlipperShellTest, ReadWithoutACardRunsUntilCtrlC) {
    firmware_.SetCardTime(true);
    Open();
    EXPECT_EQ(Type("rfid read normal\r"),
              "rfid read normal\r\nReading RFID...\r\nPress Ctrl+C to abort\r\n");
    EXPECT_EQ(Wait(10s), "") << "it never stops by itself";
    // Typed characters are taken by the command, one at each look, and only Ctrl+C stops it.
    EXPECT_EQ(Type("ab\x03"), "");
    EXPECT_EQ(Wait(400ms), "Reading stopped\r\n\r\n>: ");
}

// A card on the device: the record, the protocol's info lines, the end of the read. The times
// are the firmware's: 450 ms of settling, then the reads its validation takes.
struct ReadRow {
    const char* name;
    Format format;
    transponder::CardCode code;
    const char* command;
    const char* printed;
    std::chrono::milliseconds within;
};

class FlipperReadTest : public FlipperShellTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(FlipperReadTest, PrintsTheRecordOnceItHasReadItOftenEnough) {
    const auto& row = GetParam();
    reader_.PutCard(transponder::MakeCoded(row.format, row.code));
    firmware_.SetCardTime(true);
    Open();
    Type(std::string(row.command) + "\r");
    EXPECT_EQ(Wait(row.within - 50ms), "") << "not before the firmware could have read it";
    EXPECT_EQ(Wait(100ms), std::string(row.printed) + "Reading stopped\r\n\r\n>: ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperReadTest,
    ::testing::Values(
        // 6 frames of 64 bits at RF/64: 197 ms.
        ReadRow{"EmMarine",
                Format::EmMarine,
                {0x01, 0x02, 0x03, 1234},
                "rfid read normal",
                "EM4100 01020304D2\r\nFC: 003\nCard: 01234 (RF/64)\r\n",
                450ms + 197ms},
        // 5 frames of 96 bits at RF/50: 192 ms.
        ReadRow{"Hid26",
                Format::Hid26,
                {0, 0, 118, 1603},
                "rfid read normal",
                "H10301 760643\r\nFC: 118\r\nCard: 1603\r\n",
                450ms + 192ms},
        // 7 reads of 104 bits and a frame at RF/50: 330 ms. The info line's first hex digit is
        // the layout's first 34 % 4 + 1 = 3 bits, each further one the 4 bits 4 on from where the
        // one before began: 100, then bits 14..17 of the word, and so on.
        ReadRow{"Hid34",
                Format::Hid34,
                {0, 0x12, 0x34, 999},
                "rfid read normal",
                "HIDProx 026246807CF0\r\n34-bit HID Proximity\r\nData: 491A01F3C\r\n",
                450ms + 330ms},
        // Indala26's longest: a frame's start up to 63 bits in, its 104-bit buffer full behind
        // it, then six more reads 128 bits apart: 935 bits at RF/32, 239 ms.
        ReadRow{"Motorola",
                Format::Motorola,
                {0, 0x01, 0xB5, 72},
                "rfid read indala",
                "Indala26 C6118188\r\nFC: 234\nCard: 72\nParity: +\nChecksum: +\r\n",
                450ms + 239ms}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlipperShellTest, WriteLaysBlockZeroFirstAndReadsTheCardBack) {
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    Open();
    EXPECT_EQ(Type("rfid write HIDProx 026246807CF0\r"),
              "rfid write HIDProx 026246807CF0\r\nWriting RFID...\r\nPress Ctrl+C to abort\r\n"
              "Written!\r\nWriting stopped\r\n\r\n>: ");
    const auto card = reader_.CardOnReader();
    ASSERT_TRUE(card);
    // The firmware's block 0 for HID and the program's own frame for the card.
    EXPECT_EQ(card->Block(0), 0x00107060u);
    const auto frame = transponder::FrameBlocks(Format::Hid34, {0, 0x12, 0x34, 999});
    for (std::size_t i = 0; i < frame.size(); ++i) {
        EXPECT_EQ(card->Block(static_cast<int>(i + 1)), frame[i]) << i + 1;
    }
}

TEST_F(FlipperShellTest, CardThatCannotBeWrittenIsSaidAfterFiveReadsAndTheWriteGoesOn) {
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {0, 0, 7, 7}));
    firmware_.SetCardTime(true);
    Open();
    Type("rfid write EM4100 0000070008\r");
    // Five tries: the blocks and the EM4305 words, 450 ms, the other card read, 50 ms.
    const auto said = Wait(6s);
    EXPECT_EQ(said, "Seems this fob cannot be written.\r\n");
    EXPECT_EQ(Wait(10s), "") << "said once, and the write goes on";
    Type("\x03");
    EXPECT_EQ(Wait(1s), "Writing stopped\r\n\r\n>: ");
}

TEST_F(FlipperShellTest, EmMarineGoesOntoAnEm4305Too) {
    firmware_.PutEm4305Blank();
    Open();
    EXPECT_NE(Type("rfid write EM4100 01020304D2\r").find("Written!"), std::string::npos);
    const auto words = firmware_.Em4305Words();
    ASSERT_TRUE(words);
    // Manchester, RF/64 ((64 - 2) / 2 = 31), words 5..6 sent.
    EXPECT_EQ((*words)[4], 0x0001805Fu);
    EXPECT_NE(Type("rfid read normal\r").find("EM4100 01020304D2\r\n"), std::string::npos);
}

TEST_F(FlipperShellTest, HidNeverGoesOntoAnEm4305) {
    firmware_.PutEm4305Blank();
    Open();
    EXPECT_EQ(Type("rfid write H10301 760643\r"),
              "rfid write H10301 760643\r\nWriting RFID...\r\nPress Ctrl+C to abort\r\n");
    EXPECT_EQ(Wait(200ms), "") << "nothing to read back";
    EXPECT_EQ((*firmware_.Em4305Words())[4], 0u);
}

TEST_F(FlipperShellTest, UnplugTakesTheDeviceOffAtTheNextCommand) {
    Open();
    firmware_.SetFault(Fault::Unplug);
    const auto output = firmware_.Receive("rfid\r", now_);
    EXPECT_TRUE(output.hangUp);
}

}  // namespace
}  // namespace velmora::sim
