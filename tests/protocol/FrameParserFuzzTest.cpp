// The three frame parsers fed random and spoilt frames byte by byte. Whatever comes in, a parser
// keeps its own promises: it asks for more only while it needs more, it decides before a frame
// could outgrow the protocol's longest, and a frame it calls complete is exactly one its protocol
// can encode (so nothing it hands on was read past, cut or made up).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "ChameleonFrame.h"
#include "Frame.h"
#include "Pm3Frame.h"
#include "RandomBytes.h"

namespace velmora::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Source = testing::RandomBytes;

// One protocol's parser behind a common face: feeds a byte, says whether more is wanted, and
// re-encodes a complete frame.
struct ParserUnderTest {
    std::function<void()> reset;
    std::function<bool(std::uint8_t)> feedWantsMore;
    std::function<std::size_t()> missing;
    std::function<bool()> complete;
    std::function<Bytes()> encoded;  // what the protocol's encoder makes of the frame taken
};

struct FuzzCase {
    const char* name;
    std::size_t longestFrame;
    std::function<Bytes(Source&)> frame;
    std::function<ParserUnderTest()> parser;
};

class FrameParserFuzzTest : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(FrameParserFuzzTest, KeepsItsPromisesWhateverComesIn) {
    const auto& row = GetParam();
    Source source(1216);
    auto parser = row.parser();
    for (int round = 0; round < 20000; ++round) {
        const auto input = source.Pick(8) == 0 ? source.Take(source.Pick(700) + 1)
                                               : source.Spoil(row.frame(source));
        parser.reset();
        std::size_t taken = 0;
        bool wantsMore = true;
        while (wantsMore && taken < input.size()) {
            wantsMore = parser.feedWantsMore(input[taken++]);
            ASSERT_EQ(wantsMore, parser.missing() > 0) << "round " << round;
            ASSERT_LE(taken, row.longestFrame) << "round " << round;
        }
        if (parser.complete()) {
            const Bytes frame(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
            ASSERT_EQ(parser.encoded(), frame) << "round " << round;
        }
    }
}

ParserUnderTest NativeParser() {
    auto parser = std::make_shared<FrameParser>(kAnswerMarker);
    return {
        [parser] { parser->Reset(); },
        [parser](std::uint8_t byte) { return parser->Feed(byte) == FrameParser::State::NeedMore; },
        [parser] { return parser->Missing(); },
        [parser] { return parser->state() == FrameParser::State::Complete; },
        [parser] { return EncodeFrame(kAnswerMarker, parser->code(), parser->data()); }};
}

ParserUnderTest ChameleonParser() {
    using chameleon::FrameParser;
    auto parser = std::make_shared<FrameParser>(chameleon::kMaxDataNewest);
    return {
        [parser] { parser->Reset(); },
        [parser](std::uint8_t byte) { return parser->Feed(byte) == FrameParser::State::NeedMore; },
        [parser] { return parser->Missing(); },
        [parser] { return parser->state() == FrameParser::State::Complete; },
        [parser] {
            const auto& frame = parser->frame();
            return chameleon::Encode(frame.command, frame.status, frame.data);
        }};
}

// A Proxmark3 answer may close with a CRC or with the placeholder; the encoder is asked for the
// form the frame came in.
ParserUnderTest Pm3Parser() {
    using pm3::FrameParser;
    auto parser = std::make_shared<FrameParser>(pm3::Direction::Answer);
    auto last = std::make_shared<Bytes>();
    return {[parser, last] {
                parser->Reset();
                last->clear();
            },
            [parser, last](std::uint8_t byte) {
                last->push_back(byte);
                return parser->Feed(byte) == FrameParser::State::NeedMore;
            },
            [parser] { return parser->Missing(); },
            [parser] { return parser->state() == FrameParser::State::Complete; },
            [parser, last] {
                const auto& packet = parser->packet();
                const auto checksum = std::equal(pm3::kAnswerPlaceholder.begin(),
                                                 pm3::kAnswerPlaceholder.end(), last->end() - 2)
                                          ? pm3::Checksum::Placeholder
                                          : pm3::Checksum::Crc;
                switch (packet.kind) {
                    case pm3::Packet::Kind::New:
                        return pm3::EncodeAnswer(packet.command, packet.status, packet.reason,
                                                 packet.data, checksum);
                    case pm3::Packet::Kind::Mixed: {
                        // The encoder always answers success; a device may not.
                        auto frame = pm3::EncodeMixedAnswer(packet.command, packet.reason,
                                                            packet.args, packet.data, checksum);
                        if (checksum == pm3::Checksum::Placeholder) {
                            frame[6] = static_cast<std::uint8_t>(packet.status);
                        }
                        return frame;
                    }
                    default:
                        return pm3::EncodeOldFrame(packet.command, packet.args, packet.data);
                }
            }};
}

Bytes Pm3Frame(Source& source) {
    const auto command = static_cast<std::uint16_t>(source.Pick(0x400));
    const auto data = source.Take(source.Pick(3) == 0 ? 512 - source.Pick(24) : source.Pick(40));
    const pm3::Args args{source.Pick(1u << 20), source.Pick(600), source.Pick(2)};
    switch (source.Pick(3)) {
        case 0:
            return pm3::EncodeAnswer(
                command, static_cast<std::int8_t>(source.Pick(256)), -1, data,
                source.Pick(2) ? pm3::Checksum::Crc : pm3::Checksum::Placeholder);
        case 1:
            return pm3::EncodeMixedAnswer(
                command, -1, args,
                Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min<std::size_t>(data.size(), 488))));
        default:
            return pm3::EncodeOldFrame(command, args, data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameParserFuzzTest,
    ::testing::Values(FuzzCase{"Native", kMaxBody + kFrameOverhead,
                               [](Source& source) {
                                   return EncodeFrame(kAnswerMarker,
                                                      static_cast<std::uint8_t>(source.Pick(256)),
                                                      source.Take(source.Pick(kMaxData + 1)));
                               },
                               NativeParser},
                      FuzzCase{"Chameleon", chameleon::kMaxDataNewest + 10,
                               [](Source& source) {
                                   return chameleon::Encode(
                                       static_cast<std::uint16_t>(source.Pick(65536)),
                                       static_cast<std::uint16_t>(source.Pick(65536)),
                                       source.Take(source.Pick(4) == 0 ? source.Pick(4097)
                                                                       : source.Pick(40)));
                               },
                               ChameleonParser},
                      FuzzCase{"Proxmark3", pm3::kOldFrameSize, Pm3Frame, Pm3Parser}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::protocol
