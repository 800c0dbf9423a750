// The desk writers' framing: the serial writer's AA DD frames with their escaped 0xAA, and the
// HID writer's packets inside feature reports, each as its public host tools lay them out.
#include <gtest/gtest.h>

#include <algorithm>

#include "HexBytes.h"
#include "IdrwHidPacket.h"
#include "IdrwSerialFrame.h"

namespace velmora::protocol {
namespace {

using hex::Bytes;
using hex::Hex;

// ---- the serial writer ------------------------------------------------------------------------

struct SerialRow {
    const char* name;
    Bytes frame;
    std::uint8_t escape;
    idrw::FrameParser::State state;
    Bytes payload;  // when complete
};

class SerialFrameTest : public ::testing::TestWithParam<SerialRow> {};

// Fed in every split, as the line may hand the bytes over.
TEST_P(SerialFrameTest, ParsesTheFrameHoweverItArrives) {
    const auto& row = GetParam();
    for (std::size_t split = 0; split <= row.frame.size(); ++split) {
        idrw::FrameParser parser(row.escape);
        auto state = idrw::FrameParser::State::NeedMore;
        for (std::size_t i = 0; i < row.frame.size(); ++i) {
            state = parser.Feed(row.frame[i]);
            if (i + 1 == split && state == idrw::FrameParser::State::NeedMore) {
                EXPECT_GT(parser.Missing(), 0U);
            }
        }
        ASSERT_EQ(state, row.state) << "split at " << split;
        if (state == idrw::FrameParser::State::Complete) {
            EXPECT_EQ(parser.payload(), row.payload);
            EXPECT_EQ(parser.Missing(), 0U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialFrameTest,
    ::testing::Values(
        // The host tool's own requests.
        SerialRow{"DeviceId", Hex("AA DD 00 03 01 02 03"), idrw::kHostEscape,
                  idrw::FrameParser::State::Complete, Hex("01 02")},
        SerialRow{"Beep", Hex("AA DD 00 04 01 03 0A 08"), idrw::kHostEscape,
                  idrw::FrameParser::State::Complete, Hex("01 03 0A")},
        SerialRow{"HostDoublesAa", Hex("AA DD 00 09 03 0C 00 AA AA 01 02 03 AA AA 0F"),
                  idrw::kHostEscape, idrw::FrameParser::State::Complete,
                  Hex("03 0C 00 AA 01 02 03 AA")},
        SerialRow{"WriterFollowsAaWithZero", Hex("AA DD 00 09 01 0C 00 AA 00 12 AA 00 34 AA 00 81"),
                  idrw::kWriterEscape, idrw::FrameParser::State::Complete,
                  Hex("01 0C 00 AA 12 AA 34 AA")},
        SerialRow{"CheckByteAaEscapedToo", Hex("AA DD 00 03 AA 00 00 AA 00"), idrw::kWriterEscape,
                  idrw::FrameParser::State::Complete, Hex("AA 00")},
        SerialRow{"WrongEscape",
                  Hex("AA DD 00 09 01 0C 00 AA AA"),
                  idrw::kWriterEscape,
                  idrw::FrameParser::State::BadEscape,
                  {}},
        SerialRow{"BadChecksum",
                  Hex("AA DD 00 03 01 0C 0E"),
                  idrw::kWriterEscape,
                  idrw::FrameParser::State::BadChecksum,
                  {}},
        SerialRow{"BadStart",
                  Hex("AA DE 00 03 01 0C 0D"),
                  idrw::kWriterEscape,
                  idrw::FrameParser::State::BadStart,
                  {}},
        SerialRow{"NoPayload",
                  Hex("AA DD 00 01 00"),
                  idrw::kWriterEscape,
                  idrw::FrameParser::State::BadLength,
                  {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialFrameEncodeTest, EachSenderEscapesAaItsOwnWayAndItsParserTakesItBack) {
    const Bytes payload = Hex("03 0C 00 AA 01 02 03 AA");
    EXPECT_EQ(idrw::EncodeRequest(payload), Hex("AA DD 00 09 03 0C 00 AA AA 01 02 03 AA AA 0F"));
    EXPECT_EQ(idrw::EncodeAnswer(payload), Hex("AA DD 00 09 03 0C 00 AA 00 01 02 03 AA 00 0F"));
    for (const auto escape : {idrw::kHostEscape, idrw::kWriterEscape}) {
        const auto frame = escape == idrw::kHostEscape ? idrw::EncodeRequest(payload)
                                                       : idrw::EncodeAnswer(payload);
        idrw::FrameParser parser(escape);
        auto state = idrw::FrameParser::State::NeedMore;
        for (const auto byte : frame) {
            state = parser.Feed(byte);
        }
        ASSERT_EQ(state, idrw::FrameParser::State::Complete);
        EXPECT_EQ(parser.payload(), payload);
    }
}

// ---- the HID writer ---------------------------------------------------------------------------

TEST(HidPacketTest, RequestsAreLaidOutAsTheHostToolsLayThem) {
    const Bytes snr = Hex("00 00");
    const auto vendor = idrwhid::EncodeRequest(idrwhid::Markers::Vendor, idrwhid::kCmdGetSnr, snr);
    EXPECT_EQ(Bytes(vendor.begin(), vendor.begin() + 16),
              Hex("01 00 00 00 00 00 08 00 02 00 03 25 00 00 26 03"));
    EXPECT_TRUE(std::all_of(vendor.begin() + 16, vendor.end(), [](auto b) { return b == 0; }));
    const Bytes write = Hex("00 01 01 00 0F 00 21 BC 9B");
    const auto other =
        idrwhid::EncodeRequest(idrwhid::Markers::Pyrfidhid, idrwhid::kCmdWrite, write);
    // The write's header says 0x1F; length 10 counts the command.
    EXPECT_EQ(Bytes(other.begin(), other.begin() + 8 + 15),
              Hex("01 00 00 00 00 00 1F 00 AA 00 0A 21 00 01 01 00 0F 00 21 BC 9B 22 BB"));
}

struct HidRow {
    const char* name;
    Bytes report;
    bool decoded;
    const char* problem;
};

class HidDecodeTest : public ::testing::TestWithParam<HidRow> {};

TEST_P(HidDecodeTest, TakesAPacketOrSaysWhatIsWrong) {
    const auto decoded = idrwhid::DecodePacket(GetParam().report);
    EXPECT_EQ(decoded.packet.has_value(), GetParam().decoded);
    EXPECT_EQ(decoded.problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HidDecodeTest,
    ::testing::Values(
        // A read's answer: 19 bytes, the length the Python library looks for.
        HidRow{"ReadAnswer", Hex("03 00 00 00 00 00 00 00 02 00 06 00 0F 00 21 BC 9B 0F 03"), true,
               ""},
        HidRow{"NoCard", Hex("03 00 00 00 00 00 00 00 02 00 02 01 83 80 03"), true, ""},
        HidRow{"Empty", Bytes(256, 0), false, "an empty report"},
        HidRow{"BadCheck", Hex("03 00 00 00 00 00 00 00 02 00 02 01 83 81 03"), false,
               "bad check byte"},
        HidRow{"NoEndMarker", Hex("03 00 00 00 00 00 00 00 02 00 02 01 83 80 BB"), false,
               "no end marker"},
        HidRow{"NoStartMarker", Hex("03 00 00 00 00 00 00 00 05 00 02 01 83 80 03"), false,
               "no start marker after the header"},
        HidRow{"LengthBeyondTheReport", Hex("03 00 00 00 00 00 00 00 02 00 40 01 83 80 03"), false,
               "impossible length"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HidPacketTest, AnAnswerReadsBackAsItsStatusAndData) {
    const Bytes data = Hex("0F 00 21 BC 9B");
    const auto report = idrwhid::EncodeAnswer(idrwhid::kStatusOk, data);
    EXPECT_EQ(report, Hex("03 00 00 00 00 00 00 00 02 00 06 00 0F 00 21 BC 9B 0F 03"));
    const auto decoded = idrwhid::DecodePacket(report);
    ASSERT_TRUE(decoded.packet);
    EXPECT_EQ(decoded.packet->code, idrwhid::kStatusOk);
    EXPECT_EQ(decoded.packet->data, data);
}

}  // namespace
}  // namespace velmora::protocol
