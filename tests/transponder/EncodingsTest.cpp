#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "Encodings.h"
#include "TestPrinters.h"

namespace velmora::transponder {
namespace {

std::uint64_t Reversed(std::uint64_t value, int bits) {
    std::uint64_t reversed = 0;
    for (int i = 0; i < bits; ++i) {
        reversed = (reversed << 1) | ((value >> i) & 1U);
    }
    return reversed;
}

const std::vector<CardCode> kEdgeCodes = {
    {0x00, 0x00, 0x00, 0x0000},
    {0xFF, 0xFF, 0xFF, 0xFFFF},
    {0x80, 0x01, 0x80, 0x0001},
    {0x06, 0x00, 0x12, 0x59E3},
};

// ---- EM-Marine -------------------------------------------------------------------------------

// The EM4100 example widely used in protocol descriptions: version 0x06, data 0x001259E3.
// Frame worked out by hand: header 1FF, rows 0000 0|0110 0|0000 0|0000 0|0001 1|0010 1|0101 0|
// 1001 0|1110 1|0011 0, columns 0100, stop 0.
constexpr CardCode kEmExampleCode{0x06, 0x00, 0x12, 0x59E3};
constexpr std::uint64_t kEmExampleFrame = 0xFF818000CAA974C8;

TEST(EmMarine, EncodesThePublishedExample) {
    EXPECT_EQ(EncodeEmMarine(kEmExampleCode), kEmExampleFrame);
    EXPECT_EQ(DecodeEmMarine(kEmExampleFrame), kEmExampleCode);
}

TEST(EmMarine, RoundTripsEdgeCodes) {
    for (const CardCode& code : kEdgeCodes) {
        SCOPED_TRACE(::testing::PrintToString(code));
        EXPECT_EQ(DecodeEmMarine(EncodeEmMarine(code)), code);
    }
}

TEST(EmMarine, RejectsEverySingleBitError) {
    for (const CardCode& code : kEdgeCodes) {
        const std::uint64_t frame = EncodeEmMarine(code);
        for (int bit = 0; bit < kEmMarineFrameBits; ++bit) {
            SCOPED_TRACE(::testing::PrintToString(code) + " bit " + std::to_string(bit));
            EXPECT_FALSE(DecodeEmMarine(frame ^ (1ULL << bit)).has_value());
        }
    }
}

TEST(EmMarine, RejectsAFrameSentBackToFront) {
    EXPECT_FALSE(DecodeEmMarine(Reversed(kEmExampleFrame, 64)).has_value());
}

// ---- Wiegand ---------------------------------------------------------------------------------

struct WiegandReference {
    const char* source;
    Format format;
    CardCode code;
    std::uint64_t bits;
};

// 37-bit case by hand from the H10304 layout (16-bit facility 1, 19-bit cardholder 1): the same
// 35 bits are our 19-bit facility 8 and number 1; E = 1 (one set bit in the first 18), O = 0.
const std::vector<WiegandReference> kWiegandReferences = {
    {"H10301 raw 0x21A6616 = facility 13, card 13067", Format::Hid26, {0, 0, 13, 13067}, 0x21A6616},
    {"H10301 facility 123, card 1, by hand", Format::Hid26, {0, 0, 123, 1}, 0xF60002},
    {"26-bit data D4 1B 81 -> 1 ... 0", Format::Hid26, {0, 0, 0xD4, 0x1B81}, 0x3A83702},
    {"34-bit data 89 D4 1B 81 -> 1 ... 1", Format::Hid34, {0, 0x89, 0xD4, 0x1B81}, 0x313A83703},
    {"H10304 facility 1, cardholder 1", Format::Hid37, {0, 0, 8, 1}, 0x1000100002},
};

TEST(Wiegand, MatchesReferenceFrames) {
    for (const auto& row : kWiegandReferences) {
        SCOPED_TRACE(row.source);
        const int length = WiegandLength(row.format);
        EXPECT_EQ(EncodeWiegand(row.format, row.code), (WiegandFrame{length, row.bits}));
        EXPECT_EQ(DecodeWiegand({length, row.bits}), row.code);
    }
}

TEST(Wiegand, RejectsEverySingleBitErrorAndStrayHighBits) {
    for (const auto& row : kWiegandReferences) {
        const int length = WiegandLength(row.format);
        for (int bit = 0; bit < length; ++bit) {
            SCOPED_TRACE(std::string(row.source) + " bit " + std::to_string(bit));
            EXPECT_FALSE(DecodeWiegand({length, row.bits ^ (1ULL << bit)}).has_value());
        }
        EXPECT_FALSE(DecodeWiegand({length, row.bits | (1ULL << length)}).has_value());
    }
}

TEST(Wiegand, BackToFrontFramesDoNotGiveTheCode) {
    for (const auto& row : kWiegandReferences) {
        SCOPED_TRACE(row.source);
        const int length = WiegandLength(row.format);
        const auto decoded = DecodeWiegand({length, Reversed(row.bits, length)});
        EXPECT_NE(decoded, std::optional<CardCode>(row.code));
    }
}

TEST(Wiegand, KeepsOnlyTheFacilityBitsTheFormatHas) {
    struct Row {
        Format format;
        CardCode written;
        CardCode read;
    };
    const std::vector<Row> rows = {
        {Format::Hid26, {0xFF, 0xFF, 0xFF, 0xFFFF}, {0, 0, 0xFF, 0xFFFF}},
        {Format::Hid26, {0x01, 0x02, 0x03, 0x0004}, {0, 0, 0x03, 0x0004}},
        {Format::Hid34, {0xFF, 0xFF, 0xFF, 0xFFFF}, {0, 0xFF, 0xFF, 0xFFFF}},
        {Format::Hid34, {0x01, 0x02, 0x03, 0x0004}, {0, 0x02, 0x03, 0x0004}},
        {Format::Hid37, {0xFF, 0xFF, 0xFF, 0xFFFF}, {0x07, 0xFF, 0xFF, 0xFFFF}},
        {Format::Hid37, {0x09, 0x02, 0x03, 0x0004}, {0x01, 0x02, 0x03, 0x0004}},
        {Format::Hid37, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(FormatName(row.format)) + " " +
                     ::testing::PrintToString(row.written));
        EXPECT_EQ(DecodeWiegand(EncodeWiegand(row.format, row.written)), row.read);
        EXPECT_EQ(Representable(row.format, row.written), row.read);
    }
}

TEST(Wiegand, RefusesFormatsThatAreNotWiegand) {
    EXPECT_THROW(EncodeWiegand(Format::EmMarine, {}), std::invalid_argument);
    EXPECT_FALSE(DecodeWiegand({30, 0}).has_value());
}

// ---- HID card frame --------------------------------------------------------------------------

TEST(HidFrame, CarriesEachLengthBehindThePreamble) {
    for (const auto& row : kWiegandReferences) {
        SCOPED_TRACE(row.source);
        const WiegandFrame wiegand{WiegandLength(row.format), row.bits};
        const BitStream frame = EncodeHidFrame(wiegand);
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(kHidFrameBits));
        EXPECT_EQ(CyclicBits(frame, 0, 8), kHidPreamble);
        EXPECT_EQ(DecodeHidFrame(frame), wiegand);
    }
}

TEST(HidFrame, RejectsDamagedFrames) {
    const BitStream good = EncodeHidFrame({26, 0x21A6616});
    struct Row {
        const char* what;
        BitStream frame;
    };
    std::vector<Row> rows;
    BitStream preamble = good;
    preamble[3] ^= 1U;
    rows.push_back({"preamble bit", preamble});
    BitStream manchester = good;
    manchester[40] = manchester[41];  // a 00 or 11 pair
    rows.push_back({"Manchester pair", manchester});
    rows.push_back({"length 30", EncodeHidFrame({30, 0x1234567})});
    rows.push_back({"one bit short", BitStream(good.begin(), good.end() - 1)});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(DecodeHidFrame(row.frame).has_value());
    }
}

TEST(HidFrame, RefusesLengthsTheWordHasNoRoomFor) {
    EXPECT_THROW(EncodeHidFrame({0, 0}), std::invalid_argument);
    EXPECT_THROW(EncodeHidFrame({38, 0}), std::invalid_argument);
}

// ---- HID card images -------------------------------------------------------------------------

BitStream BlockBits(const std::vector<std::uint32_t>& blocks) {
    BitStream bits;
    for (const std::uint32_t block : blocks) {
        const BitStream blockBits = ToBits(block, 32);
        bits.insert(bits.end(), blockBits.begin(), blockBits.end());
    }
    return bits;
}

struct HidImage {
    const char* source;
    Format format;
    CardCode code;
    std::vector<std::uint32_t> blocks;  // 1..3, behind block 0 = 00107060
};

// Rows not taken from a published card were worked out by hand from the public layout: header
// bit 37 and a start bit at the length below 37 bits, neither for 37 bits.
const std::vector<HidImage> kHidImages = {
    // The H10301 example of most T5577 write-ups: word 20 06EC 0C86.
    {"H10301 facility 118, card 1603",
     Format::Hid26,
     {0, 0, 118, 1603},
     {0x1D555955, 0x5569A9A5, 0x55A59569}},
    // Written block by block to a T5577 in a public bug report and read back as FC 118, card 2348.
    {"H10301 facility 118, card 2348",
     Format::Hid26,
     {0, 0, 118, 2348},
     {0x1D555955, 0x5569A9A5, 0x56596695}},
    // A card's answer posted with its decoding: word 20 06F6 3234.
    {"H10301 facility 123, card 6426",
     Format::Hid26,
     {0, 0, 123, 6426},
     {0x1D555955, 0x5569AA69, 0x5A595A65}},
    // By hand: E = 1 (three ones in 00C1), O = 1 (six ones in B089), word 26 0183 6113 with the
    // header at 37 and the start bit at 34. A published 34-bit card with the same facility and
    // number in another parity scheme answers 1D555965 5556955A 6956565A: the same but for E.
    {"H10306 facility 193, card 45193",
     Format::Hid34,
     {0, 0x00, 0xC1, 0xB089},
     {0x1D555969, 0x5556955A, 0x6956565A}},
    // Word 10 29A0 F4D2, published as a 37-bit ID to put on a T5577: H10304 facility 666,
    // cardholder 31337 with both parities right, which is our facility 0x14D0, number 0x7A69.
    {"H10304 facility 666, cardholder 31337",
     Format::Hid37,
     {0, 0x14, 0xD0, 0x7A69},
     {0x1D555655, 0x59969955, 0xAA65A659}},
    // By hand: the odd parity bit is the only 1 in the word, so nothing at all marks the length.
    {"37 bits, all zero", Format::Hid37, {0, 0, 0, 0}, {0x1D555555, 0x55555555, 0x55555556}},
};

TEST(HidImage, WritesAndReadsThePublicLayout) {
    for (const auto& row : kHidImages) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(FrameBlocks(row.format, row.code), row.blocks);
        const auto read = FindHid(BlockBits(row.blocks));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->length, WiegandLength(row.format));
        EXPECT_EQ(read->code, row.code);
    }
}

// A 44-bit word behind the preamble, Manchester-coded, as the card answers it.
BitStream HidAnswer(std::uint64_t word) {
    BitStream bits = ToBits(kHidPreamble, 8);
    for (int i = 43; i >= 0; --i) {
        const bool one = ((word >> i) & 1U) != 0;
        bits.push_back(one ? 1 : 0);
        bits.push_back(one ? 0 : 1);
    }
    return bits;
}

TEST(HidImage, ReadsNothingOutsideThePublicLayout) {
    ASSERT_EQ(HidAnswer(0x2006EC0C86), BlockBits(kHidImages.front().blocks));
    struct Row {
        const char* what;
        std::uint64_t word;
    };
    // Apart from the first, each word holds a good Wiegand frame: only the bits around it, read
    // as the public rules read them, can refuse it.
    const std::vector<Row> rows = {
        {"header without a start bit", 1ULL << 37},
        {"H10304 frame with a start bit at 37, read as 36 bits", 0x3029A0F4D2},
        {"H10301 frame with its start bit but no header, read as 37 bits", 0x0006EC0C86},
        {"H10301 frame with bit 38 set beside the header", 0x6006EC0C86},
        {"H10304 frame with bit 40 set", 0x11029A0F4D2},
        {"H10304 frame with bit 43 set", 0x81029A0F4D2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(FindHid(HidAnswer(row.word)).has_value());
    }
}

// ---- Motorola --------------------------------------------------------------------------------

// Real cards as public readers decode them: the first is the T5577 copy in Proxmark3's traces,
// the second the grey clamshell card of its traces/README.md.
struct MotorolaCard {
    const char* what;
    std::uint64_t raw;
    CardCode code;
};

class MotorolaPublicCards : public ::testing::TestWithParam<MotorolaCard> {};

TEST_P(MotorolaPublicCards, EncodeAndDecodeAsPublicReaders) {
    EXPECT_EQ(EncodeMotorola(GetParam().code), GetParam().raw);
    EXPECT_EQ(DecodeMotorola(GetParam().raw), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Motorola, MotorolaPublicCards,
    ::testing::Values(MotorolaCard{"Facility258Card2", 0xA0000000A0002021, {0, 0x01, 0x02, 2}},
                      MotorolaCard{"Facility437Card72", 0xA0000000E308C0C1, {0, 0x01, 0xB5, 72}}),
    [](const auto& row) { return std::string(row.param.what); });

// Facility bit 9 (512) is ours, at bit 60; every facility of the range and every number bit must
// land on a bit of its own and come back.
TEST(Motorola, EveryFacilityAndEveryNumberBitComeBack) {
    for (unsigned facility = 0; facility < 1024; ++facility) {
        const CardCode code{0, static_cast<std::uint8_t>(facility >> 8),
                            static_cast<std::uint8_t>(facility), 0xA5C3};
        ASSERT_EQ(DecodeMotorola(EncodeMotorola(code)), code) << facility;
    }
    for (int bit = 0; bit < 16; ++bit) {
        const CardCode code{0, 0x02, 0x11, static_cast<std::uint16_t>(1U << bit)};
        EXPECT_EQ(DecodeMotorola(EncodeMotorola(code)), code) << bit;
    }
    // Facility 512 differs from 0 in bit 60 and the facility parity (bit 55) only.
    EXPECT_EQ(EncodeMotorola({0, 0x02, 0x00, 0}) ^ EncodeMotorola({0, 0, 0, 0}),
              (1ULL << (63 - 60)) | (1ULL << (63 - 55)));
}

TEST(Motorola, RoundTripsWhatFitsAndDropsTheRest) {
    for (const CardCode& code : kEdgeCodes) {
        SCOPED_TRACE(::testing::PrintToString(code));
        EXPECT_EQ(DecodeMotorola(EncodeMotorola(code)), Representable(Format::Motorola, code));
    }
    EXPECT_EQ(DecodeMotorola(EncodeMotorola({0x12, 0xFF, 0x34, 0x5678})),
              (CardCode{0, 0x03, 0x34, 0x5678}));
}

TEST(Motorola, RejectsEverySingleBitErrorAndTheReversedFrame) {
    for (const CardCode& code : kEdgeCodes) {
        const std::uint64_t frame = EncodeMotorola(code);
        for (int bit = 0; bit < kMotorolaFrameBits; ++bit) {
            SCOPED_TRACE(::testing::PrintToString(code) + " bit " + std::to_string(bit));
            EXPECT_FALSE(DecodeMotorola(frame ^ (1ULL << bit)).has_value());
        }
    }
    EXPECT_FALSE(DecodeMotorola(Reversed(0xA0000000E308C0C1, 64)).has_value());
}

// ---- Frames in a card's cyclic answer ----------------------------------------------------------

BitStream StoredBits(Format format, const CardCode& code) {
    return BlockBits(FrameBlocks(format, code));
}

// Reads a stream with the finder of the format's family; HID answers carry their length first.
std::optional<std::vector<int>> Find(Format format, const BitStream& stream) {
    const auto asInts = [](const CardCode& c) {
        return std::vector<int>{c.facility1, c.facility2, c.facility3, c.number};
    };
    switch (FamilyOf(format)) {
        case Family::EmMarine: {
            const auto code = FindEmMarine(stream);
            return code ? std::optional(asInts(*code)) : std::nullopt;
        }
        case Family::Hid: {
            const auto hid = FindHid(stream);
            if (!hid) {
                return std::nullopt;
            }
            auto values = asInts(hid->code);
            values.insert(values.begin(), hid->length);
            return values;
        }
        case Family::Motorola: {
            const auto code = FindMotorola(stream);
            return code ? std::optional(asInts(*code)) : std::nullopt;
        }
    }
    return std::nullopt;
}

class FrameSearch : public ::testing::TestWithParam<Format> {};

TEST_P(FrameSearch, FindsTheFrameAtEveryRotation) {
    const Format format = GetParam();
    const CardCode code{0x05, 0x8A, 0xC3, 0xBEEF};
    const CardCode kept = Representable(format, code);
    std::vector<int> expected{kept.facility1, kept.facility2, kept.facility3, kept.number};
    if (FamilyOf(format) == Family::Hid) {
        expected.insert(expected.begin(), WiegandLength(format));
    }
    const BitStream stored = StoredBits(format, code);
    for (std::size_t shift = 0; shift < stored.size(); ++shift) {
        BitStream rotated = stored;
        std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(shift),
                    rotated.end());
        SCOPED_TRACE("rotation " + std::to_string(shift));
        EXPECT_EQ(Find(format, rotated), expected);
    }
}

TEST_P(FrameSearch, IgnoresAFrameThatDoesNotRepeatBackToBack) {
    // One more block in the cycle, as a card with the wrong max block would send.
    BitStream stream = StoredBits(GetParam(), {0x05, 0x8A, 0xC3, 0xBEEF});
    stream.resize(stream.size() + 32, 0);
    EXPECT_FALSE(Find(GetParam(), stream).has_value());
}

TEST_P(FrameSearch, FindsNothingInABlankOrInAnotherFamilysFrame) {
    const Format format = GetParam();
    EXPECT_FALSE(Find(format, BitStream(64, 0)).has_value());
    EXPECT_FALSE(Find(format, BitStream(96, 1)).has_value());
    for (const Format other : kAllFormats) {
        if (FamilyOf(other) != FamilyOf(format)) {
            SCOPED_TRACE(FormatName(other));
            EXPECT_FALSE(Find(format, StoredBits(other, {0, 0, 1, 1})).has_value());
        }
    }
}

// The range the code entry and the card tool hold a facility to is what the frame carries: the
// format's highest facility comes back whole, and one more does not.
TEST_P(FrameSearch, CarriesTheFacilitiesUpToTheFormatsHighestAndNoMore) {
    const Format format = GetParam();
    const auto code = [](std::uint32_t facility) {
        return CardCode{static_cast<std::uint8_t>(facility >> 16),
                        static_cast<std::uint8_t>(facility >> 8),
                        static_cast<std::uint8_t>(facility), 1234};
    };
    const auto comesBack = [&](std::uint32_t facility) {
        const auto found = Find(format, StoredBits(format, code(facility)));
        const std::size_t skip = FamilyOf(format) == Family::Hid ? 1 : 0;
        return found && std::vector<int>(found->begin() + skip, found->end()) ==
                            std::vector<int>{code(facility).facility1, code(facility).facility2,
                                             code(facility).facility3, 1234};
    };
    const std::uint32_t highest = HighestFacility(format);
    EXPECT_TRUE(comesBack(highest));
    EXPECT_TRUE(FitsFormat(format, code(highest)));
    if (highest < 0xFFFFFF) {
        EXPECT_FALSE(comesBack(highest + 1));
        EXPECT_FALSE(FitsFormat(format, code(highest + 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FrameSearch, ::testing::ValuesIn(kAllFormats),
                         [](const auto& testParam) {
                             return std::string(FormatName(testParam.param));
                         });

}  // namespace
}  // namespace velmora::transponder
