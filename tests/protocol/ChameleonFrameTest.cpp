#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChameleonFrame.h"
#include "HexBytes.h"

namespace velmora::protocol::chameleon {
namespace {

using hex::Bytes;
using hex::Hex;

struct Parsed {
    FrameParser::State state;
    Frame frame;
    std::size_t fed;
};

// One byte at a time, as a slow line delivers them; stops where the parser does.
Parsed Parse(const Bytes& bytes, std::size_t max_data = kMaxData) {
    FrameParser parser(max_data);
    std::size_t fed = 0;
    for (const auto byte : bytes) {
        ++fed;
        if (parser.Feed(byte) != FrameParser::State::NeedMore) {
            break;
        }
    }
    return {parser.state(), parser.frame(), fed};
}

// Frames worked out by hand from the published layout: LRC2 = 0x100 - (sum of command, status
// and length bytes) mod 0x100, LRC3 the same over the data (0 for no data).
struct GoodRow {
    const char* name;
    std::uint16_t command;
    std::uint16_t status;
    const char* data;
    const char* frame;
};

class ChameleonGoodFrameTest : public ::testing::TestWithParam<GoodRow> {};

TEST_P(ChameleonGoodFrameTest, EncodesToTheHandWorkedBytes) {
    const auto& row = GetParam();
    EXPECT_EQ(Encode(row.command, row.status, Hex(row.data)), Hex(row.frame));
}

TEST_P(ChameleonGoodFrameTest, ParsesBackToItsFields) {
    const auto& row = GetParam();
    const auto bytes = Hex(row.frame);
    const auto parsed = Parse(bytes);
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(parsed.fed, bytes.size());
    EXPECT_EQ(parsed.frame.command, row.command);
    EXPECT_EQ(parsed.frame.status, row.status);
    EXPECT_EQ(parsed.frame.data, Hex(row.data));
}

INSTANTIATE_TEST_SUITE_P(
    ChameleonFrameTest, ChameleonGoodFrameTest,
    ::testing::Values(
        // 1000 = 03E8; head sum EB -> 15.
        GoodRow{"GetVersionRequest", kCmdGetAppVersion, 0, "", "11 ef 03 e8 00 00 00 00 15 00"},
        // Status 68, two data bytes (version 2.0): head sum 155 -> AB, data sum 02 -> FE.
        GoodRow{"GetVersionAnswer", kCmdGetAppVersion, kStatusSuccess, "0200",
                "11 ef 03 e8 00 68 00 02 ab 02 00 fe"},
        // 1001 = 03E9 with the reader-mode byte: head sum ED -> 13, data 01 -> FF.
        GoodRow{"ReaderModeRequest", kCmdChangeDeviceMode, 0, "01",
                "11 ef 03 e9 00 00 00 01 13 01 ff"},
        // 1035 = 040B: head sum 0F -> F1.
        GoodRow{"CapabilitiesRequest", kCmdGetDeviceCapabilities, 0, "",
                "11 ef 04 0b 00 00 00 00 f1 00"},
        // 3000 = 0BB8, status 40, five ID bytes: head sum 108 -> F8, data sum 159 -> A7.
        GoodRow{"Em410xScanAnswer", kCmdEm410xScan, kStatusLfTagOk, "0123456789",
                "11 ef 0b b8 00 40 00 05 f8 01 23 45 67 89 a7"},
        // No card: status 41 and no data; head sum 104 -> FC.
        GoodRow{"Em410xNoCard", kCmdEm410xScan, kStatusTagNotFound, "",
                "11 ef 0b b8 00 41 00 00 fc 00"}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadRow {
    const char* name;
    const char* frame;
    std::size_t max_data;
    FrameParser::State state;
    std::size_t fed;  // the byte at which the fault must be seen
};

class ChameleonBadFrameTest : public ::testing::TestWithParam<BadRow> {};

TEST_P(ChameleonBadFrameTest, IsRefusedAtTheFaultyByte) {
    const auto& row = GetParam();
    const auto parsed = Parse(Hex(row.frame), row.max_data);
    EXPECT_EQ(parsed.state, row.state);
    EXPECT_EQ(parsed.fed, row.fed);
}

using State = FrameParser::State;

INSTANTIATE_TEST_SUITE_P(
    ChameleonFrameTest, ChameleonBadFrameTest,
    ::testing::Values(
        BadRow{"WrongStartByte", "12 ef 03 e8 00 00 00 00 15 00", kMaxData, State::BadSof, 1},
        BadRow{"WrongStartLrc", "11 ee 03 e8 00 00 00 00 15 00", kMaxData, State::BadSof, 2},
        BadRow{"HeadLrcOffByOne", "11 ef 03 e8 00 00 00 00 16 00", kMaxData, State::BadHeadLrc, 9},
        // The status changed after the head LRC was computed.
        BadRow{"HeadAlteredInTransit", "11 ef 03 e8 00 69 00 02 ab 02 00 fe", kMaxData,
               State::BadHeadLrc, 9},
        // Length 0201 = 513 with a correct head LRC (sum EE -> 12).
        BadRow{"LongerThanPublishedLimit", "11 ef 03 e8 00 00 02 01 12", kMaxData, State::BadLength,
               9},
        BadRow{"LongerThanNewestLimit", "11 ef 03 e8 00 00 10 01 04", kMaxDataNewest,
               State::BadLength, 9},
        BadRow{"DataLrcWrong", "11 ef 03 e8 00 68 00 02 ab 02 00 ff", kMaxData, State::BadDataLrc,
               12},
        BadRow{"NoDataButNonZeroLrc", "11 ef 03 e8 00 00 00 00 15 01", kMaxData, State::BadDataLrc,
               10},
        BadRow{"DataByteFlipped", "11 ef 0b b8 00 40 00 05 f8 01 23 45 67 88 a7", kMaxData,
               State::BadDataLrc, 15}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChameleonFrameTest, NewestLimitTakesWhatThePublishedOneRefuses) {
    // The 513-byte head of the table above, for a parser set to the newest firmware's limit.
    const auto parsed = Parse(Hex("11 ef 03 e8 00 00 02 01 12"), kMaxDataNewest);
    EXPECT_EQ(parsed.state, FrameParser::State::NeedMore);
}

TEST(ChameleonFrameTest, AnswerArrivingInPiecesCompletesOnItsLastByte) {
    const auto bytes = Hex("11 ef 0b b8 00 40 00 05 f8 01 23 45 67 89 a7");
    FrameParser parser;
    EXPECT_EQ(parser.Missing(), kMinFrameSize);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parser.Feed(bytes[i]), FrameParser::State::NeedMore);
    }
    EXPECT_EQ(parser.Missing(), kMinFrameSize - 4);  // the length is not known yet
    for (std::size_t i = 4; i < kHeadSize; ++i) {
        parser.Feed(bytes[i]);
    }
    EXPECT_EQ(parser.Missing(), 6U);  // five data bytes and their LRC
    for (std::size_t i = kHeadSize; i + 1 < bytes.size(); ++i) {
        EXPECT_EQ(parser.Feed(bytes[i]), FrameParser::State::NeedMore);
    }
    EXPECT_EQ(parser.Missing(), 1U);
    EXPECT_EQ(parser.Feed(bytes.back()), FrameParser::State::Complete);
    EXPECT_EQ(parser.Missing(), 0U);
    EXPECT_EQ(parser.frame().data, Hex("0123456789"));
    // Bytes after a finished frame do not change it until the caller resets.
    EXPECT_EQ(parser.Feed(kSof), FrameParser::State::Complete);
    EXPECT_EQ(parser.frame().command, kCmdEm410xScan);
}

TEST(ChameleonFrameTest, ResetAfterABrokenFrameReadsTheNextOneWhole) {
    FrameParser parser;
    for (const auto byte : Hex("11 ef 03 e8 00 68 00 02 ab 02 00 ff")) {
        parser.Feed(byte);
    }
    ASSERT_EQ(parser.state(), FrameParser::State::BadDataLrc);
    parser.Reset();
    for (const auto byte : Hex("11 ef 03 e9 00 68 00 00 ac 00")) {  // head sum 154 -> AC
        parser.Feed(byte);
    }
    ASSERT_EQ(parser.state(), FrameParser::State::Complete);
    EXPECT_EQ(parser.frame().command, kCmdChangeDeviceMode);
    EXPECT_EQ(parser.frame().status, kStatusSuccess);
    EXPECT_TRUE(parser.frame().data.empty());
}

TEST(ChameleonFrameTest, FullPublishedLengthRoundTrips) {
    Bytes data(kMaxData);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto frame = Encode(kCmdGetDeviceCapabilities, kStatusSuccess, data);
    ASSERT_EQ(frame.size(), kMinFrameSize + kMaxData);
    const auto parsed = Parse(frame);
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(parsed.frame.data, data);
}

}  // namespace
}  // namespace velmora::protocol::chameleon
