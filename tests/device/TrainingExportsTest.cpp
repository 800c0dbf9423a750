// The training reader through the library's C interface, chosen as the program chooses it: by
// [Reader] Device=virtual in the INI file beside the running program, with no port at all.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "CodePayload.h"
#include "Codes.h"
#include "DllDef.h"
#include "ProgramPath.h"
#include "ReaderSetup.h"
#include "TempDir.h"

namespace velmora {
namespace {

using transponder::Chip;
using transponder::Format;

std::uint8_t FlagFor(Chip chip, bool password = false) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(chip) << protocol::kFlagChipShift) |
                                     (password ? protocol::kFlagHasPassword : 0U));
}

const std::uint8_t kFlag5557 = FlagFor(Chip::T5557);

void SetDevice(const char* device) {
    testing::WriteText(ProgramSiblingPath(ProgramFilePath(), ".ini"),
                       std::string("[Common]\nPort=7\n[Reader]\nDevice=") + device + "\n");
    // A new port record opens the line again, which reads the device anew.
    const auto port = MakePortParams(0, 200, 100);
    ASSERT_EQ(W_SetPortParams(&port), 0);
}

struct Answer {
    std::uint8_t result;
    std::vector<std::uint8_t> data;
};

Answer Exchange(std::uint8_t command, const std::vector<std::uint8_t>& data = {},
                std::int32_t capacity = 40) {
    std::array<std::uint8_t, 64> response{};
    std::int32_t length = capacity;
    const auto result = W_IO(0, command, static_cast<std::int32_t>(data.size()),
                             data.empty() ? nullptr : data.data(), &length, response.data());
    return {result, std::vector<std::uint8_t>(response.begin(), response.begin() + length)};
}

// The two write steps the program sends for a code, after asking whether the device takes them.
void WriteCode(Format format, const transponder::CardCode& code, std::uint8_t flag) {
    const auto commands = protocol::CommandsOf(transponder::FamilyOf(format));
    ASSERT_EQ(W_CheckRequest(protocol::PrepareCommand(commands), 1, &flag), 0);
    ASSERT_EQ(Exchange(protocol::PrepareCommand(commands), {flag}, 0).result,
              protocol::kStatusWriteOk);
    ASSERT_EQ(
        Exchange(protocol::WriteCommand(commands), protocol::WritePayload({format, code, flag}), 0)
            .result,
        protocol::kStatusWriteOk);
}

class TrainingExports : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDevice("virtual");
        const auto protocolParams = MakeProtocolParams();
        ASSERT_EQ(W_SetProtocolParams(&protocolParams), 0);
    }
};

enum class OnReader { FreshBlank, EmCard };

struct ExchangeRow {
    const char* name;
    OnReader onReader;
    std::uint8_t command;
    std::vector<std::uint8_t> data;
    std::int32_t capacity;
    std::uint8_t result;
    std::vector<std::uint8_t> answer;  // empty: its length is not looked at
};

class TrainingExchange : public TrainingExports,
                         public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(TrainingExchange, AnswersAsTheVirtualReaderWriter) {
    const auto& row = GetParam();
    // The operator's hand: asked about a first write step, the reader has a fresh blank.
    ASSERT_EQ(W_CheckRequest(0x11, 1, &kFlag5557), 0);
    if (row.onReader == OnReader::EmCard) {
        WriteCode(Format::EmMarine, {0x01, 0x02, 0x03, 1000}, kFlag5557);
    }
    const auto answer = Exchange(row.command, row.data, row.capacity);
    EXPECT_EQ(answer.result, row.result);
    if (!row.answer.empty()) {
        EXPECT_EQ(answer.data, row.answer);
    }
}

const std::uint8_t kEmCode[] = {0x01, 0x02, 0x03, 0x03, 0xE8};

INSTANTIATE_TEST_SUITE_P(
    TrainingExports, TrainingExchange,
    ::testing::Values(
        ExchangeRow{
            "ABlankReadsAsNoCard", OnReader::FreshBlank, 0x10, {}, 6, protocol::kNackNoCard, {}},
        ExchangeRow{"TheCardWrittenIsRead",
                    OnReader::EmCard,
                    0x10,
                    {},
                    6,
                    protocol::kStatusOk,
                    std::vector<std::uint8_t>(std::begin(kEmCode), std::end(kEmCode))},
        ExchangeRow{
            "AnEmCardIsNoHidCard", OnReader::EmCard, 0x20, {}, 6, protocol::kNackNoCard, {}},
        ExchangeRow{"AnyFormatFindsTheEmCard",
                    OnReader::EmCard,
                    protocol::kReadAnyCommand,
                    {0x20},
                    7,
                    protocol::kStatusOk,
                    {0x10, 0x01, 0x02, 0x03, 0x03, 0xE8}},
        ExchangeRow{"FirstStepTakesTheBlank",
                    OnReader::FreshBlank,
                    0x31,
                    {kFlag5557},
                    0,
                    protocol::kStatusWriteOk,
                    {}},
        ExchangeRow{"FirstStepWithoutTheFlagIsRefused",
                    OnReader::FreshBlank,
                    0x11,
                    {},
                    0,
                    protocol::kNackParameters,
                    {}},
        ExchangeRow{"SecondStepOfTheWrongLengthIsRefused",
                    OnReader::FreshBlank,
                    0x12,
                    {0x01, 0x02, 0x03},
                    0,
                    protocol::kNackParameters,
                    {}},
        ExchangeRow{"AnUnknownCommandIsRefused",
                    OnReader::FreshBlank,
                    0x50,
                    {},
                    6,
                    protocol::kNackCommand,
                    {}},
        ExchangeRow{"AnAnswerThatDoesNotFitIsNoAnswer",
                    OnReader::EmCard,
                    0x10,
                    {},
                    2,
                    protocol::kResultUnparsable,
                    {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TrainingExports, TheQueryOffersEveryFamilyWithoutAPort) {
    const auto answer = Exchange(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk);
    ASSERT_EQ(answer.data.size(), 40U);
    EXPECT_EQ(answer.data[36], protocol::kAllCapabilities);
}

TEST_F(TrainingExports, ANativeReaderStillNeedsItsPort) {
    SetDevice("native");
    EXPECT_EQ(Exchange(protocol::kQueryCommand).result, protocol::kResultPortNotSet);
    SetDevice("virtual");
    EXPECT_EQ(Exchange(protocol::kQueryCommand).result, protocol::kStatusOk);
}

TEST_F(TrainingExports, EachWriteGetsAFreshBlankAndTheCardWrittenStaysUntilThen) {
    for (std::uint16_t number = 500; number < 503; ++number) {
        ASSERT_EQ(W_CheckRequest(0x21, 1, &kFlag5557), 0);
        // The write's own read finds the fresh blank, not the card issued before it.
        EXPECT_EQ(Exchange(0x20, {}, 6).result, protocol::kNackNoCard) << number;
        WriteCode(Format::Hid26, {0x00, 0x00, 0x2A, number}, kFlag5557);
        const std::vector<std::uint8_t> code{26,
                                             0x00,
                                             0x00,
                                             0x2A,
                                             static_cast<std::uint8_t>(number >> 8),
                                             static_cast<std::uint8_t>(number & 0xFF)};
        // The read-back, then polls: the card lies on the reader as a real one would.
        for (int read = 0; read < 3; ++read) {
            const auto answer = Exchange(0x20, {}, 6);
            EXPECT_EQ(answer.result, protocol::kStatusOk) << number;
            EXPECT_EQ(answer.data, code) << number;
        }
    }
}

TEST_F(TrainingExports, TheCardStaysThroughNewPortSettings) {
    WriteCode(Format::Motorola, {0x00, 0x00, 0x07, 77}, kFlag5557);
    SetDevice("virtual");
    EXPECT_EQ(Exchange(0x30, {}, 6).result, protocol::kStatusOk);
}

struct FlagRow {
    const char* name;
    std::uint8_t flag;
};

class TrainingBlank : public TrainingExports, public ::testing::WithParamInterface<FlagRow> {};

// The trainee issues whatever blank the card flag names: the fresh blank is of that chip.
TEST_P(TrainingBlank, IsTheOneTheCardFlagNames) {
    const auto flag = GetParam().flag;
    WriteCode(Format::EmMarine, {0x0A, 0x0B, 0x0C, 42}, flag);
    const auto answer = Exchange(0x10, {}, 6);
    EXPECT_EQ(answer.result, protocol::kStatusOk);
    EXPECT_EQ(answer.data, (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x00, 42}));
}

INSTANTIATE_TEST_SUITE_P(
    TrainingExports, TrainingBlank,
    ::testing::Values(FlagRow{"Q5", FlagFor(Chip::Q5)}, FlagRow{"T5551", FlagFor(Chip::T5551)},
                      FlagRow{"T5554", FlagFor(Chip::T5554)},
                      FlagRow{"T5557", FlagFor(Chip::T5557)},
                      FlagRow{"T5557WithPassword", FlagFor(Chip::T5557, true)}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora
