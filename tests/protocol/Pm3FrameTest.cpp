#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "Pm3Frame.h"

namespace velmora::protocol::pm3 {
namespace {

using hex::Bytes;
using hex::Hex;

struct Parsed {
    FrameParser::State state;
    Packet packet;
    std::size_t fed;
};

// Feeds one byte at a time, as a slow line would, and stops where the parser does.
Parsed Parse(Direction direction, const Bytes& bytes) {
    FrameParser parser(direction);
    std::size_t fed = 0;
    for (const auto byte : bytes) {
        ++fed;
        if (parser.Feed(byte) != FrameParser::State::NeedMore) {
            break;
        }
    }
    return {parser.state(), parser.packet(), fed};
}

// The public frame document's `hw ping` frames, byte for byte.
TEST(Pm3FrameTest, ReferencePingCommandIsEncodedExactly) {
    EXPECT_EQ(EncodeCommand(kCmdPing, {}), Hex("504d3361008009016133"));
}

struct AnswerRow {
    const char* name;
    const char* hex;
    std::int8_t reason;
};

class Pm3ReferenceAnswerTest : public ::testing::TestWithParam<AnswerRow> {};

// The document's answer carries reason 0; today's firmware puts "unknown reason" (-1) there.
TEST_P(Pm3ReferenceAnswerTest, PingAnswerParses) {
    const auto parsed = Parse(Direction::Answer, Hex(GetParam().hex));
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(parsed.packet.kind, Packet::Kind::New);
    EXPECT_EQ(parsed.packet.command, kCmdPing);
    EXPECT_EQ(parsed.packet.status, kSuccess);
    EXPECT_EQ(parsed.packet.reason, GetParam().reason);
    EXPECT_TRUE(parsed.packet.data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pm3FrameTest, Pm3ReferenceAnswerTest,
    ::testing::Values(AnswerRow{"DocumentReason", "504d33620080000009016233", kReasonNone},
                      AnswerRow{"FirmwareReason", "504d3362008000ff09016233", kReasonUnknown}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Pm3FrameTest, ReferenceMixedAndOldPingsMatchTheDocumentsPrefix) {
    // The document shows the first 32 bytes of each frame and its full length.
    const auto mixed = EncodeMixedCommand(kCmdPing, {0, 0, 0});
    ASSERT_EQ(mixed.size(), 34U);
    EXPECT_EQ(Bytes(mixed.begin(), mixed.begin() + 32),
              Hex("504d336118000901000000000000000000000000000000000000000000000000"));
    const auto old = EncodeOldFrame(kCmdPing, {0, 0, 0}, {});
    ASSERT_EQ(old.size(), 544U);
    EXPECT_EQ(Bytes(old.begin(), old.begin() + 32),
              Hex("0901000000000000000000000000000000000000000000000000000000000000"));
    const auto ack = EncodeMixedAnswer(kCmdAck, kReasonNone, {0, 0, 0});
    ASSERT_EQ(ack.size(), 36U);
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 32),
              Hex("504d336218000000ff0000000000000000000000000000000000000000000000"));
}

// The firmware's own frames: the download's closing acknowledgement and debug text.
TEST(Pm3FrameTest, FirmwareAcknowledgementIsTheBareMixedAnswer) {
    EXPECT_EQ(EncodeMixedAnswer(kCmdAck, kReasonUnknown, {1, 0, 0}),
              Hex("504d3362 1800 00ff ff00 0100000000000000 0000000000000000 0000000000000000 "
                  "6233"));
}

std::string Repeated(const std::string& hex, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += hex;
    }
    return all;
}

struct DebugRow {
    const char* name;
    std::string text;
    std::uint16_t flags;
    std::string frame;
};

class Pm3DebugTextTest : public ::testing::TestWithParam<DebugRow> {};

TEST_P(Pm3DebugTextTest, FlagsWordThenTextWithoutNul) {
    const auto& row = GetParam();
    const auto frame = EncodeDebugText(row.text, row.flags);
    EXPECT_EQ(frame, Hex(row.frame));
    const auto parsed = Parse(Direction::Answer, frame);
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(DebugText(parsed.packet.data), row.text.substr(0, kMaxDebugText));
}

INSTANTIATE_TEST_SUITE_P(
    Pm3FrameTest, Pm3DebugTextTest,
    ::testing::Values(DebugRow{"LogLine", "abc", kDebugFlagLog,
                               "504d3362 0580 00ff 0001 0100 616263 6233"},
                      DebugRow{"EmptyLine", "", kDebugFlagLog, "504d3362 0280 00ff 0001 0100 6233"},
                      DebugRow{"InPlaceWithoutLog", "x", kDebugFlagInPlace,
                               "504d3362 0380 00ff 0001 0400 78 6233"},
                      // Cut to 200 bytes: 202 with the flags word.
                      DebugRow{"CutAt200", std::string(201, 'z'), kDebugFlagLog,
                               "504d3362 ca80 00ff 0001 0100" + Repeated("7a", 200) + "6233"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Pm3FrameTest, FullSizePingCarriesItsCountingPayload) {
    Bytes payload(512);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    const auto command = EncodeCommand(kCmdPing, payload);
    ASSERT_EQ(command.size(), 522U);
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 32),
              Hex("504d336100820901000102030405060708090a0b0c0d0e0f1011121314151617"));
    const auto answer = EncodeAnswer(kCmdPing, kSuccess, kReasonNone, payload);
    ASSERT_EQ(answer.size(), 524U);
    EXPECT_EQ(Bytes(answer.end() - 12, answer.end()), Hex("f6f7f8f9fafbfcfdfeff6233"));
    const auto parsed = Parse(Direction::Answer, answer);
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(parsed.packet.data, payload);
}

// Frames of each kind and direction, with a real CRC or the placeholder, come back as sent.
struct RoundTripRow {
    const char* name;
    Direction direction;
    Bytes frame;
    Packet::Kind kind;
    std::uint16_t command;
    Args args;
    Bytes data;
};

class Pm3RoundTripTest : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(Pm3RoundTripTest, ParsesWhatWasEncoded) {
    const auto& row = GetParam();
    const auto parsed = Parse(row.direction, row.frame);
    ASSERT_EQ(parsed.state, FrameParser::State::Complete);
    EXPECT_EQ(parsed.fed, row.frame.size());
    EXPECT_EQ(parsed.packet.kind, row.kind);
    EXPECT_EQ(parsed.packet.command, row.command);
    EXPECT_EQ(parsed.packet.args, row.args);
    EXPECT_EQ(Bytes(parsed.packet.data.begin(),
                    parsed.packet.data.begin() + static_cast<std::ptrdiff_t>(row.data.size())),
              row.data);
}

const Bytes kWrite{0x40, 0x80, 0x14, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Pm3FrameTest, Pm3RoundTripTest,
    ::testing::Values(RoundTripRow{"CommandWithCrc",
                                   Direction::Command,
                                   EncodeCommand(kCmdLfT55xxWriteBlock, kWrite, Checksum::Crc),
                                   Packet::Kind::New,
                                   kCmdLfT55xxWriteBlock,
                                   {},
                                   kWrite},
                      RoundTripRow{"MixedCommand",
                                   Direction::Command,
                                   EncodeMixedCommand(kCmdDownloadBigBuf, {0, 30000, 0}),
                                   Packet::Kind::Mixed,
                                   kCmdDownloadBigBuf,
                                   {0, 30000, 0},
                                   {}},
                      RoundTripRow{"AnswerWithCrc",
                                   Direction::Answer,
                                   EncodeAnswer(kCmdLfAcquireRawAdc, kSuccess, kReasonUnknown,
                                                Bytes{0x30, 0x75, 0, 0}, Checksum::Crc),
                                   Packet::Kind::New,
                                   kCmdLfAcquireRawAdc,
                                   {},
                                   Bytes{0x30, 0x75, 0, 0}},
                      RoundTripRow{"MixedAnswerWithCrc",
                                   Direction::Answer,
                                   EncodeMixedAnswer(kCmdAck, kReasonUnknown, {1, 0, 30000},
                                                     Bytes{1, 8}, Checksum::Crc),
                                   Packet::Kind::Mixed,
                                   kCmdAck,
                                   {1, 0, 30000},
                                   Bytes{1, 8}},
                      RoundTripRow{"OldDownloadChunk",
                                   Direction::Answer,
                                   EncodeOldFrame(kCmdDownloadedBigBuf, {512, 512, 30000},
                                                  Bytes{0x80, 0x7F}),
                                   Packet::Kind::Old,
                                   kCmdDownloadedBigBuf,
                                   {512, 512, 30000},
                                   Bytes{0x80, 0x7F}}),
    [](const auto& row) { return std::string(row.param.name); });

// What a broken line makes of a frame, and how early the parser says so.
struct BrokenRow {
    const char* name;
    Direction direction;
    Bytes frame;
    FrameParser::State state;
    std::size_t fedUntilVerdict;
};

Bytes Padded(Bytes frame, std::size_t size) {
    frame.resize(size, 0);
    return frame;
}

Bytes Corrupted(Bytes frame, std::size_t index) {
    frame[index] ^= 0x01;
    return frame;
}

class Pm3BrokenFrameTest : public ::testing::TestWithParam<BrokenRow> {};

TEST_P(Pm3BrokenFrameTest, IsRefused) {
    const auto& row = GetParam();
    const auto parsed = Parse(row.direction, row.frame);
    EXPECT_EQ(parsed.state, row.state);
    EXPECT_EQ(parsed.fed, row.fedUntilVerdict);
}

INSTANTIATE_TEST_SUITE_P(
    Pm3FrameTest, Pm3BrokenFrameTest,
    ::testing::Values(
        BrokenRow{"WrongMagic", Direction::Answer, Hex("504d33630080000009016233"),
                  FrameParser::State::BadMagic, 4},
        BrokenRow{"CommandMagicOnAnswerLine", Direction::Answer, Hex("504d3361008009016133"),
                  FrameParser::State::BadMagic, 4},
        BrokenRow{"OldFrameWithWideCommand", Direction::Answer,
                  Padded(Hex("0802000000000001"), kOldFrameSize), FrameParser::State::BadMagic, 8},
        BrokenRow{"LengthBeyond512", Direction::Answer, Hex("504d33620182000009016233"),
                  FrameParser::State::BadLength, 6},
        BrokenRow{"MixedShorterThanItsArguments", Direction::Answer,
                  Hex("504d3362040000000901000000006233"), FrameParser::State::BadLength, 6},
        BrokenRow{"CrcOfAnotherFrame", Direction::Answer,
                  Corrupted(EncodeAnswer(kCmdPing, kSuccess, kReasonUnknown, Bytes{1, 2, 3},
                                         Checksum::Crc),
                            11),
                  FrameParser::State::BadChecksum, 15},
        BrokenRow{"PlaceholderOfTheOtherDirection", Direction::Answer,
                  Hex("504d33620080000009016133"), FrameParser::State::BadChecksum, 12}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Pm3FrameTest, Crc14443aMatchesTheStandardsCheckValue) {
    // CRC-A of "123456789" is 0xBF05 (the catalogue's check value for CRC-16/ISO-IEC-14443-3-A).
    const std::string check = "123456789";
    EXPECT_EQ(Crc14443a(Bytes(check.begin(), check.end())), 0xBF05);
}

}  // namespace
}  // namespace velmora::protocol::pm3
