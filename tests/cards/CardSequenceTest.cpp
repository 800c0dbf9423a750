#include <gtest/gtest.h>

#include <vector>

#include "CardRead.h"
#include "CardWrite.h"
#include "Errors.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records each exchange and answers from a script: a status and the answer's bytes.
class ScriptedDevice final : public ReaderDevice {
  public:
    struct Call {
        std::uint8_t command;
        Bytes data;
        std::int32_t capacity;
    };
    struct Answer {
        std::uint8_t status;
        Bytes bytes;
    };
    std::vector<Call> calls;
    std::vector<Answer> answers;

    std::uint8_t SetProtocolParams(const TProtocolParams&) override { return 0; }
    std::uint8_t SetPortParams(const TPortParams&) override { return 0; }
    std::uint8_t SetLogParams(const TLogParams&) override { return 0; }
    std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                    std::int32_t* responseLength, std::uint8_t* response) override {
        calls.push_back({command, Bytes(data, data + dataLength), *responseLength});
        const auto answer = answers.at(calls.size() - 1);
        std::copy(answer.bytes.begin(), answer.bytes.end(), response);
        *responseLength = static_cast<std::int32_t>(answer.bytes.size());
        return answer.status;
    }
};

struct ReadCase {
    const char* name;
    TCardType type;
    ScriptedDevice::Answer answer;
    ReadOutcome::Kind kind;
};

class ReadCardCodeTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCardCodeTest, TakesOnlyAnAnswerOfTheTypesLength) {
    const auto& row = GetParam();
    ScriptedDevice device;
    device.answers = {row.answer};
    const auto outcome = ReadCardCode(device, row.type);
    EXPECT_EQ(outcome.kind, row.kind);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].capacity, 6);
    EXPECT_TRUE(device.calls[0].data.empty());
    EXPECT_EQ(outcome.raw, row.kind == ReadOutcome::Kind::Read ? row.answer.bytes : RawCode{});
    EXPECT_EQ(outcome.result, row.answer.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadCardCodeTest,
    ::testing::Values(
        ReadCase{"EmFive", ctEM4100, {0, {1, 2, 3, 4, 0xD2}}, ReadOutcome::Kind::Read},
        ReadCase{"ZerosAreACode", ctMotorola, {0, {0, 0, 0, 0, 0}}, ReadOutcome::Kind::Read},
        ReadCase{
            "HidSix", ctHID37, {0, {34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, ReadOutcome::Kind::Read},
        ReadCase{"EmSix", ctEM4100, {0, {1, 2, 3, 4, 5, 6}}, ReadOutcome::Kind::WrongLength},
        ReadCase{"HidFive", ctHID26, {0, {1, 2, 3, 4, 5}}, ReadOutcome::Kind::WrongLength},
        ReadCase{"NothingWithResult0", ctMotorola, {0, {}}, ReadOutcome::Kind::WrongLength},
        ReadCase{"NoCard", ctHID34, {6, {}}, ReadOutcome::Kind::Failed}),
    [](const auto& row) { return row.param.name; });

TEST(ReadCardCodeTest, NoCardTypeSendsNothing) {
    ScriptedDevice device;
    for (const TCardType type : {ctNone, TCardType{6}, TCardType{255}}) {
        EXPECT_EQ(ReadCardCode(device, type).kind, ReadOutcome::Kind::NoExchange);
    }
    EXPECT_TRUE(device.calls.empty());
}

TEST(ReadCardCodeTest, CommandsByType) {
    EXPECT_EQ(ReadCommandFor(ctEM4100), 0x10);
    for (const auto type : {ctHID26, ctHID34, ctHID37}) {
        EXPECT_EQ(ReadCommandFor(type), 0x20);
    }
    EXPECT_EQ(ReadCommandFor(ctMotorola), 0x30);
}

TEST(FormatReadCodeTest, SpellsTheCodeOut) {
    const CardCode em{0x01, 0x02, 0x03, 0x04D2};
    EXPECT_EQ(FormatReadCode(em), (ReadCodeTexts{"01", "02", "03", "66051", "1234"}));
    const CardCode top{0xFF, 0xFF, 0xFF, 0xFFFF};
    EXPECT_EQ(FormatReadCode(top), (ReadCodeTexts{"FF", "FF", "FF", "16777215", "65535"}));
    const CardCode small{0x00, 0x0A, 0x00, 0x0000};
    EXPECT_EQ(FormatReadCode(small), (ReadCodeTexts{"00", "0A", "00", "2560", "0"}));
}

struct WriteCase {
    const char* name;
    TCardType type;
    CardCode code;
    std::uint8_t flag;
    std::uint8_t prepare, write;
    Bytes payload;
};

class WriteCardTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteCardTest, SendsFlagThenPayloadThenComparesTheReadBack) {
    const auto& row = GetParam();
    ScriptedDevice device;
    device.answers = {{0x55, {}}, {0x55, {}}};
    // What the reader reports for the card just written.
    RawCode readBack(row.payload.begin() + (row.type == ctMotorola ? 1 : 0), row.payload.end() - 1);
    const auto outcome = WriteCard(device, row.type, row.code, row.flag, [&] { return readBack; });
    EXPECT_EQ(outcome.step, WriteOutcome::Step::Verified);
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].command, row.prepare);
    EXPECT_EQ(device.calls[0].data, Bytes{row.flag});
    EXPECT_EQ(device.calls[0].capacity, 0);
    EXPECT_EQ(device.calls[1].command, row.write);
    EXPECT_EQ(device.calls[1].data, row.payload);
    EXPECT_EQ(device.calls[1].capacity, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteCardTest,
    ::testing::Values(
        WriteCase{"Em", ctEM4100, {1, 2, 3, 1234}, 0x00, 0x11, 0x12, {1, 2, 3, 0x04, 0xD2, 0x00}},
        WriteCase{
            "Hid26", ctHID26, {0, 0, 0x7B, 1}, 0x20, 0x21, 0x22, {0x1A, 0, 0, 0x7B, 0, 1, 0x20}},
        WriteCase{"Hid34",
                  ctHID34,
                  {0, 0x12, 0x34, 2},
                  0x60,
                  0x21,
                  0x22,
                  {0x22, 0, 0x12, 0x34, 0, 2, 0x60}},
        WriteCase{"Hid37",
                  ctHID37,
                  {7, 0xFF, 0xFF, 3},
                  0x65,
                  0x21,
                  0x22,
                  {0x25, 7, 0xFF, 0xFF, 0, 3, 0x65}},
        WriteCase{"Motorola",
                  ctMotorola,
                  {0, 3, 0xFF, 65534},
                  0x44,
                  0x31,
                  0x32,
                  {0x1B, 0, 3, 0xFF, 0xFF, 0xFE, 0x44}}),
    [](const auto& row) { return row.param.name; });

TEST(WriteCardTest, EachStepFailsOnAnythingBut55) {
    const CardCode code{0, 0, 0x7B, 1};
    const auto never = []() -> RawCode {
        ADD_FAILURE() << "no read-back after a failed step";
        return {};
    };
    for (const std::uint8_t status : {0x00, 0x05, 0xFF}) {
        ScriptedDevice first;
        first.answers = {{status, {}}};
        EXPECT_EQ(WriteCard(first, ctHID26, code, 0, never).step,
                  WriteOutcome::Step::PrepareFailed);
        EXPECT_EQ(first.calls.size(), 1u);

        ScriptedDevice second;
        second.answers = {{0x55, {}}, {status, {}}};
        const auto outcome = WriteCard(second, ctHID26, code, 0, never);
        EXPECT_EQ(outcome.step, WriteOutcome::Step::WriteFailed);
        EXPECT_EQ(outcome.result, status);
    }
}

TEST(WriteCardTest, ReadBackMustMatchOverItsWholeLength) {
    const CardCode code{0, 0x12, 0x34, 5};
    const auto verdict = [&](TCardType type, RawCode readBack) {
        ScriptedDevice device;
        device.answers = {{0x55, {}}, {0x55, {}}};
        return WriteCard(device, type, code, 0x60, [&] { return readBack; }).step;
    };
    using Step = WriteOutcome::Step;
    EXPECT_EQ(verdict(ctHID34, {34, 0, 0x12, 0x34, 0, 5}), Step::Verified);
    EXPECT_EQ(verdict(ctHID34, {26, 0, 0x12, 0x34, 0, 5}), Step::VerifyFailed);
    EXPECT_EQ(verdict(ctHID34, {}), Step::VerifyFailed);
    EXPECT_EQ(verdict(ctEM4100, {0, 0x12, 0x34, 0, 5, 0}), Step::VerifyFailed);
    EXPECT_EQ(verdict(ctMotorola, {0, 0x12, 0x34, 0, 5}), Step::Verified);
    EXPECT_EQ(verdict(ctMotorola, {0x1B, 0, 0x12, 0x34, 0, 5}), Step::VerifyFailed);
}

TEST(WriteCardTest, NoCardTypeIsRefusedBeforeAnyExchange) {
    ScriptedDevice device;
    EXPECT_THROW(WriteCard(device, ctNone, {}, 0, [] { return RawCode{}; }), Error);
    EXPECT_TRUE(device.calls.empty());
}

}  // namespace
}  // namespace velmora
