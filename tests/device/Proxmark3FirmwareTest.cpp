// The Proxmark3 emulation against frames worked out by hand from the open firmware's source at
// commit 1c8c3b78 (lurenta232/devices/PROXMARK3.md): commands as the device's own client sends
// them, answers byte for byte as that firmware writes them on a USB link.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Demodulators.h"
#include "Encodings.h"
#include "HexBytes.h"
#include "Pm3Frame.h"
#include "Proxmark3Firmware.h"
#include "SimFixture.h"
#include "TempDir.h"
#include "Transponder.h"

namespace velmora {
namespace {

namespace pm3 = protocol::pm3;
using protocol::hex::Bytes;
using protocol::hex::Hex;
using sim::Proxmark3Firmware;
using transponder::Chip;
using transponder::Format;

// The wait-time extension the firmware sends before it loads the LF FPGA image: 1500 ms.
const char* const kLoadLfImage = "504d3362 0280 00ff 1601 dc05 6233";

pm3::Packet Command(const Bytes& frame) {
    pm3::FrameParser parser(pm3::Direction::Command);
    for (const auto byte : frame) {
        parser.Feed(byte);
    }
    EXPECT_EQ(parser.state(), pm3::FrameParser::State::Complete);
    return parser.packet();
}

// The answer frames of a byte string, in order.
std::vector<pm3::Packet> Frames(const Bytes& bytes) {
    std::vector<pm3::Packet> frames;
    pm3::FrameParser parser(pm3::Direction::Answer);
    for (const auto byte : bytes) {
        if (parser.Feed(byte) == pm3::FrameParser::State::Complete) {
            frames.push_back(parser.packet());
            parser.Reset();
        }
    }
    EXPECT_EQ(parser.state(), pm3::FrameParser::State::NeedMore) << "bytes behind the last frame";
    return frames;
}

Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

class Proxmark3FirmwareTest : public ::testing::Test {
  protected:
    sim::Reply Send(const std::string& hex) { return firmware_.Handle(Command(Hex(hex))); }
    Bytes Answer(const std::string& hex) { return Send(hex).bytes; }
    // The sampling configuration the firmware holds, as GET_CONFIG answers it.
    Bytes HeldConfig() {
        const auto frames = Frames(Answer("504d3361 0080 2802 6133"));
        EXPECT_EQ(frames.size(), 1U);
        return frames.empty() ? Bytes{} : frames[0].data;
    }

    sim::VirtualReader reader_;
    Proxmark3Firmware firmware_{reader_};
};

// ---- One command, one exact answer --------------------------------------------------------------

struct ExactRow {
    const char* name;
    const char* command;
    std::string answer;
};

class Proxmark3ExactAnswerTest : public Proxmark3FirmwareTest,
                                 public ::testing::WithParamInterface<ExactRow> {};

TEST_P(Proxmark3ExactAnswerTest, AnswersAsTheFirmware) {
    EXPECT_EQ(Answer(GetParam().command), Hex(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3ExactAnswerTest,
    ::testing::Values(
        // The client's connect ping: 32 counting bytes, echoed.
        ExactRow{"Ping",
                 "504d3361 2080 0901"
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f 6133",
                 "504d3362 2080 00ff 0901"
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f 6233"},
        // Version 8, baud rate 0, 46908 bytes of sample memory; USB and LF; Hitag, EM4x50,
        // EM4x70, ZX8211, HF sniff and plot, 14443-A/B; 15693, FeliCa, Legic, iClass, SEOS,
        // NFC barcode; nothing of byte 12.
        ExactRow{"Capabilities", "504d3361 0080 1201 6133",
                 "504d3362 0d80 00ff 1201 08 00000000 3cb70000 82 ff 3f 00 6233"},
        // Decimation 1, 8 bits, averaging, divisor 95, no trigger, no skip, verbose.
        ExactRow{"SamplingConfigAtPowerOn", "504d3361 0080 2802 6133",
                 "504d3362 0c80 00ff 2802 01 08 01 5f00 0000 00000000 01 6233"},
        ExactRow{"ChipUniqueIdOfAnAt91", "504d3361 0080 0c01 6133", "504d3362 0080 00ff 0c01 6233"},
        ExactRow{"QuitSessionIsNotAnswered", "504d3361 0080 1301 6133", ""},
        ExactRow{"BreakLoopIsNotAnswered", "504d3361 0080 1801 6133", ""},
        // Debug text with the log flag: "unknown command:: 0x0999", and no answer frame.
        ExactRow{"UnknownCommandIsOnlyDebugText", "504d3361 0080 9909 6133",
                 "504d3362 1a80 00ff 0001 0100"
                 "756e6b6e6f776e20 636f6d6d616e643a 3a20307830393939 6233"},
        ExactRow{"SetFpgaModeLfLoadsAndThenAlsoRefuses", "504d3361 0180 3f01 01 6133",
                 std::string(kLoadLfImage) +
                     "504d3362 0080 00ff 3f01 6233 504d3362 0080 feff 3f01 6233"},
        ExactRow{"SetFpgaModeBeyondTheImagesOnlyRefuses", "504d3361 0180 3f01 05 6133",
                 "504d3362 0080 feff 3f01 6233"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Proxmark3FirmwareTest, PrintConfigSendsTheEightLinesOfTheHeldConfiguration) {
    const auto frames = Frames(Answer("504d3361 0080 2702 6133"));
    std::vector<std::string> lines;
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.command, pm3::kCmdDebugPrintString);
        ASSERT_GE(frame.data.size(), 2U);
        EXPECT_EQ(frame.data[0], 0x01) << "the log flag";
        EXPECT_EQ(frame.data[1], 0x00);
        lines.emplace_back(frame.data.begin() + 2, frame.data.end());
    }
    const std::vector<std::string> expected{
        "\x1b[36mLF Sampling config\x1b[0m",
        "  [q] divisor............. 95 ( \x1b[32m125.00 kHz\x1b[0m )",
        "  [b] bits per sample..... 8",
        "  [d] decimation.......... 1",
        "  [a] averaging........... yes",
        "  [t] trigger threshold... 0",
        "  [s] samples to skip..... 0 ",
        ""};
    EXPECT_EQ(lines, expected);
    ASSERT_FALSE(frames.empty());
    const auto all = Answer("504d3361 0080 2702 6133");
    EXPECT_EQ(Bytes(all.end() - 14, all.end()), Hex("504d3362 0280 00ff 0001 0100 6233"));
}

TEST_F(Proxmark3FirmwareTest, VersionHasTheFirmwaresStructureAndLines) {
    const auto answer = Answer("504d3361 0080 0701 6133");
    ASSERT_GE(answer.size(), 12U + 12 + 4 + 2);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), Hex("504d3362"));
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 10), Hex("00ff 0701"));
    EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), Hex("6233"));
    const Bytes payload(answer.begin() + 10, answer.end() - 2);
    EXPECT_EQ(answer[4] | (answer[5] << 8), 0x8000 | payload.size()) << "length with the ng bit";
    // Chip id 0x270B0A40 (AT91SAM7S512 revision A), then the flash the build takes.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), Hex("400a0b27"));
    const std::uint32_t section =
        payload[4] | (payload[5] << 8) | (payload[6] << 16) | (payload[7] << 24);
    EXPECT_GT(section, 128U * 1024) << "a plausible share of the 512 KB";
    EXPECT_LT(section, 512U * 1024);
    const std::size_t length =
        payload[8] | (payload[9] << 8) | (payload[10] << 16) | (payload[11] << 24);
    // The text with its NUL, then the 512 KB of flash as a 32-bit word, and nothing else.
    ASSERT_EQ(payload.size(), 12 + length + 4);
    EXPECT_EQ(payload[12 + length - 1], 0);
    EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), Hex("00000800"));
    const std::string text(payload.begin() + 12, payload.begin() + 12 + length - 1);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('%'), std::string::npos) << "the client prints it as a format";
    EXPECT_EQ(text.rfind(" [ \x1b[33mARM\x1b[0m ]\n  Bootrom.... ", 0), 0U) << text;
    // The client compares the 9 characters before the OS line's end with its own source hash.
    const auto os = text.find("\n  OS......... ");
    ASSERT_NE(os, std::string::npos) << text;
    const auto osEnd = text.find('\n', os + 1);
    ASSERT_NE(osEnd, std::string::npos);
    EXPECT_EQ(text.substr(osEnd - 9, 9), "3fa85175c");
    EXPECT_NE(text.find("\n  Compiler... "), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n [ \x1b[33mFPGA\x1b[0m ] \n fpga_pm3_hf.ncd image 2s30vq100 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n fpga_pm3_lf.ncd image 2s30vq100 "), std::string::npos) << text;
}

// ---- The sampling configuration's rules
// -----------------------------------------------------------

struct ConfigRow {
    const char* name;
    const char* before;  // a SET_CONFIG payload applied first ("" for none)
    const char* request;
    const char* held;  // what GET_CONFIG answers afterwards
};

class Proxmark3SetConfigTest : public Proxmark3FirmwareTest,
                               public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(Proxmark3SetConfigTest, TakesEachSettingOnlyWithinItsRange) {
    const auto& row = GetParam();
    const auto set = [&](const char* payload) {
        const auto data = Hex(payload);
        return firmware_.Handle(Command(pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig, data)))
            .bytes;
    };
    if (*row.before != '\0') {
        set(row.before);
    }
    EXPECT_TRUE(set(row.request).empty()) << "no answer without the verbose byte";
    EXPECT_EQ(HeldConfig(), Hex(row.held));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3SetConfigTest,
    ::testing::Values(
        ConfigRow{"MinusOneLeavesEverything", "", "ff ff ff ffff ffff ffffffff 00",
                  "01 08 01 5f00 0000 00000000 01"},
        // Decimation 2, 4 bits, divisor 32, trigger 40, skip 1000 first; then all zero.
        ConfigRow{"ZeroKeepsDecimationWidthDivisorAndSetsTheRest", "02 04 01 2000 2800 e8030000 00",
                  "00 00 00 0000 0000 00000000 00", "02 04 00 2000 0000 00000000 01"},
        ConfigRow{"LowestValuesTaken", "", "01 01 00 1300 0100 01000000 00",
                  "01 01 00 1300 0100 01000000 01"},
        ConfigRow{"HighestValuesTaken", "", "08 08 05 ff00 ff7f ffffff7f 00",
                  "08 08 01 ff00 ff7f ffffff7f 01"},
        ConfigRow{"JustBeyondTheRangesKept", "", "09 09 ff 1200 ffff ffffffff 00",
                  "01 08 01 5f00 0000 00000000 01"},
        ConfigRow{"DivisorAboveAByteKept", "", "ff ff ff 0001 ffff ffffffff 00",
                  "01 08 01 5f00 0000 00000000 01"},
        ConfigRow{"NegativeValuesKept", "02 04 00 2000 2800 e8030000 00",
                  "80 f8 fe 9cff feff 9cffffff 00", "02 04 00 2000 2800 e8030000 01"},
        // The firmware reads the whole structure from a cleared buffer: a 2-byte request
        // sets decimation and width, and zeros averaging, trigger and skip.
        ConfigRow{"ShortRequestReadsZerosBehind", "ff ff ff ffff 2800 e8030000 00", "03 02",
                  "03 02 00 5f00 0000 00000000 01"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Proxmark3FirmwareTest, SetConfigWithItsVerboseByteListsTheNewSettings) {
    const auto frames =
        Frames(firmware_
                   .Handle(Command(pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig,
                                                      Hex("ff 04 00 ffff ffff ffffffff 01"))))
                   .bytes);
    ASSERT_EQ(frames.size(), 8U);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.command, pm3::kCmdDebugPrintString);
    }
    EXPECT_EQ(frames[2].data, Text(std::string("\x01\x00", 2) + "  [b] bits per sample..... 4"));
    EXPECT_EQ(frames[4].data, Text(std::string("\x01\x00", 2) + "  [a] averaging........... no"));
    EXPECT_EQ(HeldConfig().back(), 1) << "the held verbose byte never changes";
}

// ---- Acquisitions ------------------------------------------------------------------------------

struct AcquisitionRow {
    const char* name;
    const char* config;  // a SET_CONFIG payload first ("" for none)
    const char* request;
    const char* bits;  // the answer's 32-bit count of bits sampled
};

class Proxmark3AcquisitionTest : public Proxmark3FirmwareTest,
                                 public ::testing::WithParamInterface<AcquisitionRow> {};

TEST_P(Proxmark3AcquisitionTest, AnswersTheBitsSampled) {
    const auto& row = GetParam();
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    if (*row.config != '\0') {
        firmware_.Handle(
            Command(pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig, Hex(row.config))));
    }
    const auto request = Hex(row.request);
    const auto answer =
        firmware_.Handle(Command(pm3::EncodeCommand(pm3::kCmdLfAcquireRawAdc, request))).bytes;
    EXPECT_EQ(answer,
              Hex(std::string(kLoadLfImage) + "504d3362 0480 00ff 0502" + row.bits + "6233"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3AcquisitionTest,
    ::testing::Values(
        // 0 samples: the whole memory, 46908 bytes of 8 bits = 375264 bits.
        AcquisitionRow{"ZeroTakesTheWholeMemory", "", "00000000 00", "e0b90500"},
        AcquisitionRow{"MoreThanTheMemoryIsClamped", "", "a0860100 00", "e0b90500"},
        // 12000 samples = 96000 bits, from the 4-byte request of clients before June 2026.
        AcquisitionRow{"FourByteRequest", "", "e02e0000", "00770100"},
        AcquisitionRow{"CotagFlagIsNoSampleCount", "", "e02e0000 01", "00770100"},
        // A budget of 1000 bytes holds 2000 samples of 4 bits.
        AcquisitionRow{"NarrowSamplesFillTheBudget", "ff 04 ff ffff ffff ffffffff 00",
                       "e8030000 00", "401f0000"},
        AcquisitionRow{"DecimationStillFillsTheBudget", "04 ff ff ffff ffff ffffffff 00",
                       "e8030000 00", "401f0000"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Proxmark3FirmwareTest, VerboseAcquisitionReportsBeforeItsAnswer) {
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    // 12000 samples with the verbose bit.
    const auto frames = Frames(Answer("504d3361 0580 0502 e02e0080 00 6133"));
    ASSERT_EQ(frames.size(), 1U + 8 + 1 + 1);
    EXPECT_EQ(frames[0].command, pm3::kCmdWaitTimeExtension);
    EXPECT_EQ(frames[1].data,
              Text(std::string("\x01\x00", 2) + "\x1b[36mLF Sampling config\x1b[0m"));
    // The firmware's countdown of 12000 has run out when it reports.
    EXPECT_EQ(frames[9].data, Text(std::string("\x01\x00", 2) +
                                   "Done, saved \x1b[33m12000\x1b[0m out of \x1b[33m0\x1b[0m seen "
                                   "samples at \x1b[33m8\x1b[0m bits/sample"));
    EXPECT_EQ(frames[10].command, pm3::kCmdLfAcquireRawAdc);
    EXPECT_EQ(frames[10].data, Hex("00770100"));
}

// ---- The download of the sample memory
// ------------------------------------------------------------

TEST_F(Proxmark3FirmwareTest, DownloadSendsOldChunksThenTheBareAcknowledgement) {
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    Answer("504d3361 0580 0502 e02e0000 00 6133");
    // Mixed request: start 0, 1000 bytes.
    const auto bytes =
        Answer("504d3361 1800 0702 0000000000000000 e803000000000000 0000000000000000 6133");
    ASSERT_EQ(bytes.size(), 544U + 544 + 36);
    // Old frames: command 0x0208, offset, length, trace length 0, 512 data bytes.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 32),
              Hex("0802000000000000 0000000000000000 0002000000000000 0000000000000000"));
    EXPECT_EQ(Bytes(bytes.begin() + 544, bytes.begin() + 544 + 32),
              Hex("0802000000000000 0002000000000000 e801000000000000 0000000000000000"));
    EXPECT_TRUE(std::all_of(bytes.begin() + 544 + 32 + 488, bytes.begin() + 1088, [](auto byte) {
        return byte == 0;
    })) << "the short chunk's unused tail";
    // The acknowledgement: mixed, args 1, 0 and the trace length, status 0, reason -1.
    EXPECT_EQ(Bytes(bytes.begin() + 1088, bytes.end()),
              Hex("504d3362 1800 00ff ff00 0100000000000000 0000000000000000 "
                  "0000000000000000 6233"));
    Bytes samples(bytes.begin() + 32, bytes.begin() + 544);
    samples.insert(samples.end(), bytes.begin() + 544 + 32, bytes.begin() + 544 + 32 + 488);
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_GT(*high - *low, 60) << "the card's signal is in the samples";

    // From 500 on: the chunk's offset counts from the requested start.
    const auto later =
        Answer("504d3361 1800 0702 f401000000000000 f401000000000000 0000000000000000 6133");
    ASSERT_EQ(later.size(), 544U + 36);
    EXPECT_EQ(Bytes(later.begin() + 8, later.begin() + 24),
              Hex("0000000000000000 f401000000000000"));
    EXPECT_EQ(Bytes(later.begin() + 32, later.begin() + 32 + 500),
              Bytes(samples.begin() + 500, samples.end()));
}

// ---- T55xx
// ----------------------------------------------------------------------------------------

struct WriteRow {
    const char* name;
    const char* flags;
    std::uint32_t block1;  // what the card holds afterwards
    const char* before;    // debug text before the answer ("" for none)
    // Worked out by hand from the firmware's downlink table of a build without flash: 50 ms of
    // settling, 4 ms start wait, a 248 us start gap, per bit 160 us off after 144 us on for a 0
    // and 400 us for a 1 (leading-zero mode 320 us; 1 of 4: 144, 272, 400, 528 us for 00..11),
    // then 20 ms of field (5.184 ms in test mode). The command: opcode, lock bit, 0x11223344,
    // address 1.
    long airUs;
};

class Proxmark3WriteTest : public Proxmark3FirmwareTest,
                           public ::testing::WithParamInterface<WriteRow> {};

TEST_P(Proxmark3WriteTest, AnswersSuccessAfterTheFieldTime) {
    const auto& row = GetParam();
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    // Data 0x11223344, no password, block 1.
    const auto reply =
        Send(std::string("504d3361 0a80 1502 44332211 00000000 01") + row.flags + "6133");
    EXPECT_EQ(reply.bytes,
              Hex(std::string(kLoadLfImage) + row.before + "504d3362 0080 00ff 1502 6233"));
    EXPECT_EQ(reply.airTime, std::chrono::microseconds(row.airUs));
    ASSERT_TRUE(reader_.CardOnReader());
    EXPECT_EQ(reader_.CardOnReader()->Block(1), row.block1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3WriteTest,
    ::testing::Values(WriteRow{"Page0", "00", 0x11223344, "", 88'872},
                      // Page 1 is the factory's and the model has no test mode: the card stays
                      // as it was.
                      WriteRow{"Page1", "02", 0, "", 89'128},
                      // "Using Test Mode" in yellow.
                      WriteRow{
                          "TestMode", "04", 0,
                          "504d3362 1a80 00ff 0001 0100 1b5b33336d 5573696e672054657374204d6f6465 "
                          "1b5b306d 6233",
                          74'056},
                      // A password of zeros: 32 more bits of 0.
                      WriteRow{"WithPassword", "01", 0x11223344, "", 98'600},
                      // The long reference: a 0 lengthened by 1088 us, and its gap.
                      WriteRow{"LongLeadingReference", "08", 0x11223344, "", 90'264},
                      WriteRow{"LeadingZero", "10", 0x11223344, "", 88'216},
                      WriteRow{"OneOf4", "18", 0x11223344, "", 82'760}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Proxmark3FirmwareTest, BlockReadSamplesWithThePowerOnConfigurationAndKeepsTheHeldOne) {
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    firmware_.Handle(Command(
        pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig, Hex("ff 04 ff ffff ffff ffffffff 00"))));
    const auto held = HeldConfig();
    // Password 0, block 0, page 0, no password mode, fixed-bit downlink.
    EXPECT_EQ(Answer("504d3361 0880 1402 00000000 00 00 00 00 6133"),
              Hex(std::string(kLoadLfImage) + "504d3362 0080 00ff 1402 6233"));
    EXPECT_EQ(firmware_.LastAcquisition(), 12000U) << "12000 samples of 8 bits";
    EXPECT_EQ(HeldConfig(), held);
}

// ---- Page 1 and the clone commands ------------------------------------------------------------

// The firmware's answers to a command, one frame each: its command, its status and, for debug
// text, the text.
struct Step {
    std::uint16_t command;
    int status;
    std::string text;

    friend bool operator==(const Step&, const Step&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Step& step) {
        return out << std::hex << step.command << std::dec << " " << step.status << " "
                   << step.text;
    }
};

std::vector<Step> Steps(const Bytes& bytes) {
    std::vector<Step> steps;
    for (const auto& frame : Frames(bytes)) {
        steps.push_back({frame.command, frame.status,
                         frame.command == pm3::kCmdDebugPrintString ? pm3::DebugText(frame.data)
                                                                    : std::string()});
    }
    return steps;
}

const Step kWtx{pm3::kCmdWaitTimeExtension, 0, ""};
const Step kBlockWritten{pm3::kCmdLfT55xxWriteBlock, 0, ""};

Step Debug(const std::string& text) {
    return {pm3::kCmdDebugPrintString, 0, text};
}

std::vector<std::uint32_t> Blocks(const transponder::Transponder& card, int count) {
    std::vector<std::uint32_t> blocks;
    for (int i = 0; i < count; ++i) {
        blocks.push_back(card.Block(i));
    }
    return blocks;
}

struct CloneRow {
    const char* name;
    const char* command;  // the client's frame
    std::vector<Step> answers;
    std::vector<std::uint32_t> blocks;  // blocks 0.. of the card afterwards
    std::vector<int> written;           // in the order written
};

class Proxmark3CloneTest : public Proxmark3FirmwareTest,
                           public ::testing::WithParamInterface<CloneRow> {};

TEST_P(Proxmark3CloneTest, WritesTheFirmwaresWordsHighestBlockFirst) {
    const auto& row = GetParam();
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    const auto reply = Send(row.command);
    EXPECT_EQ(Steps(reply.bytes), row.answers);
    ASSERT_TRUE(reader_.CardOnReader());
    EXPECT_EQ(Blocks(*reader_.CardOnReader(), static_cast<int>(row.blocks.size())), row.blocks);
    EXPECT_EQ(firmware_.WrittenBlocks(), row.written);
    // Every block write takes the firmware's time, about 88 ms: none is skipped or doubled.
    EXPECT_GT(reply.airTime, std::chrono::milliseconds(85) * row.written.size());
    EXPECT_LT(reply.airTime, std::chrono::milliseconds(96) * row.written.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3CloneTest,
    ::testing::Values(
        // `lf em 410x clone --id 0102030405`: T55x7, no Electra, RF/64. The client's own
        // encoding of that id is FF 80 60 28 0C 04 81 42.
        CloneRow{"Em410xOnT55x7",
                 "504d3361 0c80 1102 00 00 00 40 01000000 05040302 6133",
                 {Debug("Clock rate: 64"),
                  kWtx,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  Debug("Tag T55x7 written with 0xff8060280c048142"),
                  {pm3::kCmdLfEm410xClone, 0, ""}},
                 {0x00148040, 0xFF806028, 0x0C048142},
                 {2, 1, 0}},
        // With Electra's two blocks after the id's, and four data blocks in block 0.
        CloneRow{"Em410xWithElectra",
                 "504d3361 0c80 1102 00 00 01 40 01000000 05040302 6133",
                 {Debug("Clock rate: 64"),
                  kWtx,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  Debug("Tag T55x7 written with 0xff8060280c048142"),
                  Debug("Electra 0x7e1eaaaaaaaaaaaa\n"),
                  {pm3::kCmdLfEm410xClone, 0, ""}},
                 {0x00148080, 0xFF806028, 0x0C048142, 0x7E1EAAAA, 0xAAAAAAAA},
                 {2, 1, 0, 4, 3}},
        // `lf hid clone -w H10301 --fc 118 --cn 1603`: the packed id 0x20 06EC0C86, short
        // format, T55x7: FSK2a RF/50 with three data blocks.
        CloneRow{"Hid26OnT55x7",
                 "504d3361 0f80 1002 00000000 20000000 860cec06 00 00 00 6133",
                 {kWtx,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  kBlockWritten,
                  {pm3::kCmdLfHidClone, 0, ""}},
                 {0x00107060, 0x1D555955, 0x5569A9A5, 0x55A59569},
                 {3, 2, 1, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// The program's own decoders read the cloned cards as the codes the client asked for.
TEST_F(Proxmark3FirmwareTest, ClonedCardsReadAsTheirCodes) {
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    Answer("504d3361 0f80 1002 00000000 20000000 860cec06 00 00 00 6133");
    ASSERT_TRUE(reader_.CardOnReader());
    const auto hid = transponder::FindHid(reader_.CardOnReader()->Answer());
    ASSERT_TRUE(hid);
    EXPECT_EQ(hid->length, 26);
    EXPECT_EQ(hid->code, (transponder::CardCode{0, 0, 118, 1603}));

    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    Answer("504d3361 0c80 1102 00 00 00 40 01000000 05040302 6133");
    ASSERT_TRUE(reader_.CardOnReader());
    EXPECT_TRUE(transponder::FindEmMarine(reader_.CardOnReader()->Answer()));
}

struct RefusedCloneRow {
    const char* name;
    const char* command;
    std::vector<Step> answers;
};

class Proxmark3RefusedCloneTest : public Proxmark3FirmwareTest,
                                  public ::testing::WithParamInterface<RefusedCloneRow> {};

TEST_P(Proxmark3RefusedCloneTest, WritesNothing) {
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    const auto before = *reader_.CardOnReader();
    EXPECT_EQ(Steps(Answer(GetParam().command)), GetParam().answers);
    EXPECT_TRUE(firmware_.WrittenBlocks().empty());
    EXPECT_EQ(Blocks(*reader_.CardOnReader(), 8), Blocks(before, 8));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3RefusedCloneTest,
    ::testing::Values(
        // A T55x7 has no RF/33 (and clock 0 is no rate either): refused before the field is on.
        RefusedCloneRow{"Em410xAtARateTheChipLacks",
                        "504d3361 0c80 1102 00 00 00 21 01000000 05040302 6133",
                        {Debug("Invalid clock rate: 33"), {pm3::kCmdLfEm410xClone, -2, ""}}},
        // More than 44 bits without the long format: the firmware gives up with no answer.
        RefusedCloneRow{"HidBeyond44BitsInTheShortFormat",
                        "504d3361 0f80 1002 00000000 00100000 860cec06 00 00 00 6133",
                        {Debug("Tags can only have 44 bits, if you want more use long format")}}),
    [](const auto& row) { return std::string(row.param.name); });

// Whether the card sent `first` and then `second` (32 bits each) back to back, in the Manchester
// bits at RF/64 of the samples the host downloads, either way up.
bool Sends(const Bytes& samples, std::uint32_t first, std::uint32_t second) {
    transponder::Capture capture;
    for (const auto sample : samples) {
        capture.samples.push_back(static_cast<std::int8_t>(sample - 128));
    }
    transponder::DemodulatorWorkspace workspace;
    const auto pattern = transponder::ToBits((std::uint64_t{first} << 32) | second, 64);
    for (auto bits : transponder::DemodulateManchester(capture, 64, workspace)) {
        for (int way = 0; way < 2; ++way) {
            if (std::search(bits.begin(), bits.end(), pattern.begin(), pattern.end()) !=
                bits.end()) {
                return true;
            }
            for (auto& bit : bits) {
                bit ^= 1;
            }
        }
    }
    return false;
}

struct PageRow {
    const char* name;
    Chip chip;
    int block;  // 0xff: a read without an address
    bool page1;
    // What the card repeats, two words in a row (nothing: the card's own block, twice).
    std::optional<std::uint32_t> first, second;
    bool sent = true;  // false: the card goes on with its regular answer instead
};

class Proxmark3PageReadTest : public Proxmark3FirmwareTest,
                              public ::testing::WithParamInterface<PageRow> {};

TEST_P(Proxmark3PageReadTest, CardSendsTheBlockAsked) {
    const auto& row = GetParam();
    const auto card =
        transponder::MakeProgrammed(row.chip, Format::EmMarine, {0x01, 0x02, 0x03, 1234});
    reader_.PutCard(card);
    // Password 0, the block, the page, no password mode, fixed-bit downlink.
    const Bytes request{
        0, 0, 0, 0, static_cast<std::uint8_t>(row.block), static_cast<std::uint8_t>(row.page1),
        0, 0};
    firmware_.Handle(Command(pm3::EncodeCommand(pm3::kCmdLfT55xxReadBlock, request)));
    const auto bytes =
        firmware_.Handle(Command(pm3::EncodeMixedCommand(pm3::kCmdDownloadBigBuf, {0, 12000, 0})))
            .bytes;
    Bytes samples;
    for (std::size_t at = 0; at + pm3::kOldFrameSize <= bytes.size() && samples.size() < 12000;
         at += pm3::kOldFrameSize) {
        samples.insert(samples.end(), bytes.begin() + static_cast<long>(at) + 32,
                       bytes.begin() + static_cast<long>(at) + 32 + 512);
    }
    samples.resize(12000);
    const auto first = row.first.value_or(card.Block(row.block & 7));
    const auto second = row.second.value_or(first);
    EXPECT_EQ(Sends(samples, first, second), row.sent) << std::hex << first << " " << second;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3PageReadTest,
    ::testing::Values(
        PageRow{"Page0Block1", Chip::T5557, 1, false, {}, {}},
        PageRow{"Page0Block2", Chip::T5557, 2, false, {}, {}},
        // Page 1 of a factory T5577: the configuration mirrored, the traceability data.
        PageRow{"Page1Block0", Chip::T5557, 0, true, {}, {}},
        PageRow{"Page1Block1", Chip::T5557, 1, true, 0xE0150A48, {}},
        PageRow{"Page1Block2", Chip::T5557, 2, true, 0x2D782308, {}},
        // Without an address, page 1 sends both words of its traceability data.
        PageRow{"Page1RegularRead", Chip::T5557, 0xFF, true, 0xE0150A48, 0x2D782308},
        // A Q5 has no page 1: its answer stays the EM frame, never the traceability data.
        PageRow{"Page1OfAQ5", Chip::Q5, 1, true, 0xE0150A48, {}, false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The probes of `lf search`, with no such tag in the field ---------------------------------

struct ProbeRow {
    const char* name;
    const char* command;
    std::string answer;  // after the LF image's wait-time extension
};

class Proxmark3ProbeTest : public Proxmark3FirmwareTest,
                           public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(Proxmark3ProbeTest, FindsNoTag) {
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    EXPECT_EQ(Answer(GetParam().command), Hex(std::string(kLoadLfImage) + GetParam().answer));
}

std::string Zeros(std::size_t count) {
    return std::string(2 * count, '0');
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3ProbeTest,
    ::testing::Values(
        // Hitag 2 password read (Paxton): a soft error (-10), then the failure (-21) with the
        // 48-byte tag image.
        ProbeRow{"HitagPaxtonRead", "504d3361 0180 7203 06 6133",
                 "504d3362 0080 f6ff 7203 6233 504d3362 3080 ebff 7203" + Zeros(48) + "6233"},
        // Hitag 2 UID only: the failure with the 4-byte UID.
        ProbeRow{"Hitag2Uid", "504d3361 0180 7203 0a 6133",
                 "504d3362 0480 ebff 7203 00000000 6233"},
        ProbeRow{"HitagFunctionTheReaderLacks", "504d3361 0180 7203 00 6133",
                 "504d3362 0080 f6ff 7203 6233"},
        // Hitag S UID: an RF error (-7) with the 256-byte page image.
        ProbeRow{"HitagSUid", "504d3361 0080 7a03 6133",
                 "504d3362 0081 f9ff 7a03" + Zeros(256) + "6233"},
        // Hitag µ UID: an RF error, reason -2 (no UID answer), the 6-byte UID.
        ProbeRow{"HitagMuUid", "504d3361 0080 7e03 6133",
                 "504d3362 0680 f9fe 7e03 000000000000 6233"},
        // EM4x50 read: the failure with all 34 words.
        ProbeRow{"Em4x50Read", "504d3361 0180 4302 00 6133",
                 "504d3362 8880 ebff 4302" + Zeros(136) + "6233"},
        ProbeRow{"Em4x70Info", "504d3361 0080 6002 6133", "504d3362 0080 f6ff 6002 6233"},
        // EM4x05 word read: samples in memory, success without data.
        ProbeRow{"Em4x05ReadWord", "504d3361 0680 1802 00000000 00 00 6133",
                 "504d3362 0080 00ff 1802 6233"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- On the line: streams and a trigger that never comes ---------------------------------------

// The host's end of the emulation's terminal.
class Host {
  public:
    explicit Host(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(fd_, TCSANOW, &settings);
        }
    }
    ~Host() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool open() const { return fd_ >= 0; }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything that arrives within `quiet` of the last byte (or of the start).
    Bytes Read(std::chrono::milliseconds quiet, std::size_t atMost = 1 << 20) {
        Bytes bytes;
        std::uint8_t buffer[4096];
        while (bytes.size() < atMost) {
            pollfd fd{fd_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) {
                break;
            }
            const auto got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

  private:
    int fd_ = -1;
};

class Proxmark3LineTest : public ::testing::Test {
  protected:
    testing::TempDir ports_;
    testing::SimFixture sim_{ports_.path(), 1, testing::SimFixture::Speaks::Proxmark3};
};

TEST_F(Proxmark3LineTest, RealTimeSamplesFlowUntilTheHostSpeaks) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    Host host(sim_.server().SlavePath());
    ASSERT_TRUE(host.open());
    // Real time, no sample count.
    host.Write(Hex("504d3361 0580 0502 00000040 00 6133"));
    const auto streamed = host.Read(std::chrono::milliseconds(200), 20000);
    ASSERT_GE(streamed.size(), 20000U) << "samples keep coming";
    EXPECT_EQ(Bytes(streamed.begin(), streamed.begin() + 14), Hex(kLoadLfImage));
    host.Write(Hex("504d3361 0080 1801 6133"));
    host.Read(std::chrono::milliseconds(100));
    EXPECT_TRUE(host.Read(std::chrono::milliseconds(200)).empty()) << "the stream has ended";
    host.Write(Hex("504d3361 0080 0901 6133"));
    EXPECT_EQ(host.Read(std::chrono::milliseconds(300)), Hex("504d3362 0080 00ff 0901 6233"));
}

TEST_F(Proxmark3LineTest, AcquisitionWaitingForItsTriggerAnswersWhenTheHostSpeaks) {
    // An empty field never reaches a trigger level of 100.
    Host host(sim_.server().SlavePath());
    ASSERT_TRUE(host.open());
    host.Write(
        pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig, Hex("ff ff ff ffff 6400 ffffffff 00")));
    host.Write(Hex("504d3361 0580 0502 e8030000 00 6133"));
    EXPECT_EQ(host.Read(std::chrono::milliseconds(500)), Hex(kLoadLfImage))
        << "no answer while it waits";
    host.Write(Hex("504d3361 0080 0901 6133"));
    EXPECT_EQ(host.Read(std::chrono::milliseconds(300)),
              Hex("504d3362 0480 00ff 0502 00000000 6233 504d3362 0080 00ff 0901 6233"));
}

}  // namespace
}  // namespace velmora
