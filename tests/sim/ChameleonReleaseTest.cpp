// The emulated Chameleon Ultra, release by release, as the firmware's source lays out the answers
// the device library does not itself rely on: the HID hint's filter, the clone of layouts the
// program never issues, the raw block write's pages.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ChameleonFirmware.h"
#include "ChameleonFrame.h"
#include "ChameleonHid.h"
#include "ChameleonWiegand.h"
#include "Transponder.h"

namespace velmora::sim {
namespace {

namespace cu = protocol::chameleon;
using Bytes = std::vector<std::uint8_t>;
using Release = ChameleonFirmware::Release;
using transponder::Format;

class ChameleonReleaseTest : public ::testing::Test {
  protected:
    cu::Frame Ask(std::uint16_t command, Bytes data = {}) {
        const auto reply = firmware_.Handle({command, 0, std::move(data)});
        cu::FrameParser parser(cu::kMaxDataNewest);
        for (const auto byte : reply.bytes) {
            parser.Feed(byte);
        }
        EXPECT_EQ(parser.state(), cu::FrameParser::State::Complete);
        return parser.frame();
    }
    void ReaderMode() { ASSERT_EQ(Ask(cu::kCmdChangeDeviceMode, {1}).status, cu::kStatusSuccess); }

    VirtualReader reader_;
    ChameleonFirmware firmware_{reader_};
};

struct HintRow {
    const char* name;
    Format format;
    transponder::CardCode code;
    std::uint8_t hint;
    std::optional<cu::HidId> answer;  // nullopt: LF_TAG_NO_FOUND
};

class HidHintTest : public ChameleonReleaseTest, public ::testing::WithParamInterface<HintRow> {};

TEST_P(HidHintTest, AnswersOnlyTheLayoutTheHintNames) {
    const auto& row = GetParam();
    reader_.PutCard(transponder::MakeCoded(row.format, row.code));
    ReaderMode();
    const auto answer = Ask(cu::kCmdHidProxScan, {row.hint});
    if (!row.answer) {
        EXPECT_EQ(answer.status, cu::kStatusTagNotFound);
        EXPECT_TRUE(answer.data.empty());
        return;
    }
    ASSERT_EQ(answer.status, cu::kStatusLfTagOk);
    ASSERT_EQ(answer.data.size(), 16u);
    EXPECT_EQ(cu::UnpackHidId(answer.data), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HidHintTest,
    ::testing::Values(
        HintRow{"Hid26WithoutHint", Format::Hid26, {0, 0, 118, 1603}, 0, cu::HidId{1, 118, 1603}},
        HintRow{"Hid26WithItsHint", Format::Hid26, {0, 0, 118, 1603}, 1, cu::HidId{1, 118, 1603}},
        HintRow{"Hid26WithTheH10306Hint", Format::Hid26, {0, 0, 118, 1603}, 16, std::nullopt},
        HintRow{
            "Hid34AsN10002", Format::Hid34, {0, 0x12, 0x34, 999}, 17, cu::HidId{17, 0x1234, 999}},
        // H10304 facility 666, cardholder 31337 (a 37-bit frame of standard parity) without a
        // hint is H10302's one 35-bit number; with the H10304 hint it splits.
        HintRow{"Hid37WithoutHint",
                Format::Hid37,
                {0x00, 0x14, 0xD0, 31337},
                0,
                cu::HidId{26, 0, (std::uint64_t{666} << 19) | 31337}},
        HintRow{"Hid37WithTheH10304Hint",
                Format::Hid37,
                {0x00, 0x14, 0xD0, 31337},
                27,
                cu::HidId{27, 666, 31337}},
        HintRow{"Hid37WithA26BitHint", Format::Hid37, {0x00, 0x14, 0xD0, 31337}, 1, std::nullopt},
        HintRow{"EmCardIsNoHidCard", Format::EmMarine, {1, 2, 3, 4}, 0, std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST_F(ChameleonReleaseTest, ClonesAHidLayoutTheProgramNeverIssues) {
    // H10302, one 35-bit number, read back with its hint.
    reader_.PutCard(transponder::MakeBlank(transponder::Chip::T5557));
    ReaderMode();
    Bytes request;
    const auto id = cu::PackHidId({26, 0, 0x123456789});
    request.assign(id.begin(), id.end());
    for (int key = 0; key < 2; ++key) {
        request.insert(request.end(), {0x20, 0x20, 0x66, 0x66});
    }
    EXPECT_EQ(Ask(cu::kCmdHidProxWriteToT55xx, request).status, cu::kStatusLfTagOk);
    const auto answer = Ask(cu::kCmdHidProxScan, {26});
    ASSERT_EQ(answer.status, cu::kStatusLfTagOk);
    EXPECT_EQ(cu::UnpackHidId(answer.data), (cu::HidId{26, 0, 0x123456789}));
}

struct BlockRow {
    const char* name;
    Release release;
    std::uint8_t block;
    std::uint8_t page1;
    std::uint16_t status;
};

class RawBlockWriteTest : public ChameleonReleaseTest,
                          public ::testing::WithParamInterface<BlockRow> {};

TEST_P(RawBlockWriteTest, TakesTheBlocksOfItsPage) {
    const auto& row = GetParam();
    firmware_.SetRelease(row.release);
    reader_.PutCard(transponder::MakeBlank(transponder::Chip::T5557));
    ReaderMode();
    const Bytes request{row.block, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, row.page1};
    EXPECT_EQ(Ask(cu::kCmdLfT55xxWrite, request).status, row.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawBlockWriteTest,
    ::testing::Values(BlockRow{"Page0Block7", Release::V2_2_0, 7, 0, cu::kStatusLfTagOk},
                      BlockRow{"Page0Block8", Release::V2_2_0, 8, 0, cu::kStatusParameterError},
                      BlockRow{"Page1Block0", Release::V2_2_0, 0, 1, cu::kStatusLfTagOk},
                      BlockRow{"Page1Block3", Release::V2_2_0, 3, 1, cu::kStatusLfTagOk},
                      BlockRow{"Page1Block4", Release::V2_2_0, 4, 1, cu::kStatusParameterError},
                      BlockRow{"NotInV2_1_0", Release::V2_1_0, 1, 0, cu::kStatusInvalidCommand}),
    [](const auto& row) { return row.param.name; });

// The time each operation takes on the card, worked out by hand from the firmware's downlink
// (start gap 240 us; per bit 192 us on for a 0, 432 us for a 1, 72 us off), its waits (1 ms after
// the field comes on, 6 ms after a write, 1 ms after the reset) and its decoders (the first whole
// frame: 1.5 frames from a random start, on average).
struct TimeRow {
    const char* name;
    std::uint16_t command;
    Bytes request;
    transponder::Transponder card;
    long airUs;
};

class OperationTimeTest : public ChameleonReleaseTest,
                          public ::testing::WithParamInterface<TimeRow> {};

TEST_P(OperationTimeTest, TakesTheFirmwaresTime) {
    const auto& row = GetParam();
    reader_.PutCard(row.card);
    ReaderMode();
    const auto reply = firmware_.Handle({row.command, 0, row.request});
    EXPECT_EQ(reply.airTime, std::chrono::microseconds(row.airUs));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationTimeTest,
    ::testing::Values(
        // Block 1, 0x11223344: 38 bits, 12 of them 1 (opcode 10, ten in the word, address 001);
        // 1 ms + 13 152 us + 6 ms + the reset's 768 us + 1 ms.
        TimeRow{"RawBlockWrite",
                cu::kCmdLfT55xxWrite,
                {1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0},
                transponder::MakeBlank(transponder::Chip::T5557),
                21'920},
        // With the password 51243648: 32 more bits, 11 of them 1.
        TimeRow{"RawBlockWriteWithPassword",
                cu::kCmdLfT55xxWrite,
                {1, 0x11, 0x22, 0x33, 0x44, 1, 0x51, 0x24, 0x36, 0x48, 0},
                transponder::MakeBlank(transponder::Chip::T5557),
                33'008},
        // 1.5 frames of 64 bits at RF/64.
        TimeRow{"EmScan",
                cu::kCmdEm410xScan,
                {},
                transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}),
                49'152},
        // 1.5 frames of 96 bits at RF/50.
        TimeRow{"HidScan",
                cu::kCmdHidProxScan,
                {0},
                transponder::MakeCoded(Format::Hid26, {0, 0, 118, 1603}),
                57'600}),
    [](const auto& row) { return row.param.name; });

// The EM scan names the decoder that read the card: v2.0.0 has only RF/64.
TEST_F(ChameleonReleaseTest, EmScanNamesTheDataRate) {
    const struct {
        Release release;
        int rate;
        std::optional<Bytes> answer;  // nullopt: LF_TAG_NO_FOUND
    } rows[] = {{Release::V2_2_0, 64, Bytes{0x00, 0x67, 0x12, 0xED, 0x82, 0x5C, 0x29}},
                {Release::V2_2_0, 32, Bytes{0x00, 0x66, 0x12, 0xED, 0x82, 0x5C, 0x29}},
                {Release::V2_1_0, 16, Bytes{0x00, 0x65, 0x12, 0xED, 0x82, 0x5C, 0x29}},
                {Release::V2_0_0, 64, Bytes{0x12, 0xED, 0x82, 0x5C, 0x29}},
                {Release::V2_0_0, 32, std::nullopt}};
    for (const auto& row : rows) {
        firmware_.SetRelease(row.release);
        reader_.PutCard(
            transponder::MakeCoded(Format::EmMarine, {0x12, 0xED, 0x82, 0x5C29}, row.rate));
        ReaderMode();
        const auto answer = Ask(cu::kCmdEm410xScan);
        if (!row.answer) {
            EXPECT_EQ(answer.status, cu::kStatusTagNotFound) << "RF/" << row.rate;
            continue;
        }
        EXPECT_EQ(answer.status, cu::kStatusLfTagOk) << "RF/" << row.rate;
        EXPECT_EQ(answer.data, *row.answer) << "RF/" << row.rate;
    }
}

TEST_F(ChameleonReleaseTest, EachReleaseListsItsOwnTable) {
    const struct {
        Release release;
        std::size_t commands;
        bool hid;
        bool rawWrite;
    } rows[] = {{Release::V2_0_0, 68, false, false},
                {Release::V2_1_0, 102, true, false},
                {Release::V2_2_0, 144, true, true}};
    for (const auto& row : rows) {
        firmware_.SetRelease(row.release);
        const auto answer = Ask(cu::kCmdGetDeviceCapabilities);
        ASSERT_EQ(answer.status, cu::kStatusSuccess);
        ASSERT_EQ(answer.data.size(), 2 * row.commands);
        std::vector<std::uint16_t> listed;
        for (std::size_t i = 0; i < answer.data.size(); i += 2) {
            listed.push_back(
                static_cast<std::uint16_t>((answer.data[i] << 8) | answer.data[i + 1]));
        }
        const auto has = [&](std::uint16_t command) {
            return std::find(listed.begin(), listed.end(), command) != listed.end();
        };
        EXPECT_EQ(has(cu::kCmdHidProxScan), row.hid);
        EXPECT_EQ(has(cu::kCmdLfT55xxWrite), row.rawWrite);
        EXPECT_TRUE(has(cu::kCmdEm410xScan) && has(cu::kCmdEm410xWriteToT55xx));
    }
}

}  // namespace
}  // namespace velmora::sim
