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
#include <string>
#include <vector>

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
    EXPECT_GE(reply.airTime, std::chrono::milliseconds(5));
    ASSERT_TRUE(reader_.CardOnReader());
    EXPECT_EQ(reader_.CardOnReader()->Block(1), row.block1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3WriteTest,
    ::testing::Values(WriteRow{"Page0", "00", 0x11223344, ""},
                      // The model has no page 1 and no test mode: the card stays as it was.
                      WriteRow{"Page1", "02", 0, ""},
                      // "Using Test Mode" in yellow.
                      WriteRow{
                          "TestMode", "04", 0,
                          "504d3362 1a80 00ff 0001 0100 1b5b33336d 5573696e672054657374204d6f6465 "
                          "1b5b306d 6233"}),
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
