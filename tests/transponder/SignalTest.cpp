// Captures made by our own modulator, impaired the ways real ones are, must read back as the
// code on the card; noise and frames that are nearly right must never read as any code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "ChipConfig.h"
#include "Demodulators.h"
#include "Encodings.h"
#include "Modulator.h"
#include "TestPrinters.h"
#include "Transponder.h"

namespace velmora::transponder {

inline void PrintTo(const CardReading& reading, std::ostream* os) {
    *os << DescribeReading(reading);
}

namespace {

constexpr std::size_t kSamples = 20000;

Transponder Card(Format format, const CardCode& code, Chip chip = Chip::T5557, int rate = 0) {
    return MakeProgrammed(chip, format, code, false, rate);
}

struct Cut {
    const char* name;
    std::function<void(Impairments&)> apply;
    std::size_t samples = kSamples;
};

const Cut kCuts[] = {
    {"Clean", [](Impairments&) {}},
    {"AnyStartPhase", [](Impairments& i) { i.randomStartPhase = true; }},
    {"OffsetAndDrift",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.dcOffset = -40;
         i.driftAmplitude = 30;
         i.driftPeriod = 6000;
     }},
    {"WeakSignal",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.amplitude = 15;
     }},
    {"ClippedHard",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.amplitude = 120;
         i.dcOffset = 30;
         i.clipLevel = 60;
     }},
    {"Inverted",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.inverted = true;
     }},
    {"Noisy",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.snrDb = 6;
     }},
    // PSK at RF/2 sampled once per carrier cycle beats against a clock error: its sub-carrier
    // fades every 1 / error samples, so two frames (4096 samples) must fit between two fades.
    {"ClockOff",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.clockError = 0.0001;
     }},
    {"SlowClock",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.clockError = -0.0001;
     }},
    {"EverythingAtOnce",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.amplitude = 50;
         i.dcOffset = 25;
         i.driftAmplitude = 20;
         i.clipLevel = 60;
         i.inverted = true;
         i.snrDb = 8;
         i.clockError = 0.0001;
     }},
    // Little more than two frames: one whole, the other cut by the ends of the capture.
    {"TwoFramesWrapped", [](Impairments& i) { i.randomStartPhase = true; }, 0},
};

struct Card_ {
    const char* name;
    Format format;
    CardCode code;
    Chip chip;
    int rate = 0;  // 0: the rate the reader programs
};

const Card_ kCards[] = {
    {"EmMarine", Format::EmMarine, {0x0F, 0x03, 0x68, 0x568B}, Chip::T5557},
    {"EmMarineOnQ5", Format::EmMarine, {0xFF, 0x00, 0xA5, 0x0001}, Chip::Q5},
    // EM4100-family cards at the other two rates they come with; 12ED825C29 as on a public
    // RF/32 card.
    {"EmMarineRf32", Format::EmMarine, {0x12, 0xED, 0x82, 0x5C29}, Chip::T5557, 32},
    {"EmMarineRf16", Format::EmMarine, {0x01, 0x02, 0x03, 0x04D2}, Chip::T5557, 16},
    {"Hid26", Format::Hid26, {0, 0, 118, 1603}, Chip::T5557},
    {"Hid34OnQ5", Format::Hid34, {0, 0xBE, 0xEF, 0xFFFF}, Chip::Q5},
    {"Hid37", Format::Hid37, {0x05, 0x8A, 0xC3, 0x0000}, Chip::T5551},
    {"Motorola", Format::Motorola, {0, 0x01, 0x02, 2}, Chip::T5557},
    {"MotorolaHighFacilityOnQ5", Format::Motorola, {0, 0x03, 0xFF, 0xBEEF}, Chip::Q5},
};

class SyntheticCaptures : public ::testing::TestWithParam<std::tuple<Card_, Cut>> {};

TEST_P(SyntheticCaptures, ReadAsTheCodeOnTheCard) {
    const auto& [card, cut] = GetParam();
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        Impairments impairments;
        impairments.seed = seed;
        cut.apply(impairments);
        const int rate = card.rate != 0 ? card.rate : FamilyConfig(FamilyOf(card.format)).dataRate;
        const std::size_t samples =
            cut.samples != 0
                ? cut.samples
                : static_cast<std::size_t>((2 * FamilyFrameBits(FamilyOf(card.format)) + 1) * rate);
        const Capture capture =
            Modulate(Card(card.format, card.code, card.chip, card.rate), samples, impairments);
        const auto readings = ReadCaptureAnyFamily(capture);
        ASSERT_EQ(readings.size(), 1U) << "seed " << seed;
        EXPECT_EQ(readings[0], (CardReading{card.format, card.code})) << "seed " << seed;
        int found = 0;
        CaptureReader().Read(capture, FamilyOf(card.format), &found);
        EXPECT_EQ(found, rate) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, SyntheticCaptures,
                         ::testing::Combine(::testing::ValuesIn(kCards),
                                            ::testing::ValuesIn(kCuts)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// Manchester and FSK bits are many samples long, so they take a clock error of a few per mille.
const Cut kLargeClockErrors[] = {
    {"ClockOff2PerMille",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.clockError = 0.002;
     }},
    {"ClockSlow2PerMille",
     [](Impairments& i) {
         i.randomStartPhase = true;
         i.clockError = -0.002;
         i.snrDb = 10;
     }},
};

INSTANTIATE_TEST_SUITE_P(SignalClock, SyntheticCaptures,
                         ::testing::Combine(::testing::Values(kCards[0], kCards[2], kCards[3],
                                                              kCards[4], kCards[5]),
                                            ::testing::ValuesIn(kLargeClockErrors)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// Motorola captures that once read as no card although every bit was sound: PSK read with its
// windows half a bit off sums to nothing at each phase change, and faint noise or the rounding of
// the drift decided those bits the same way in two frames running, into a sound frame of another
// code that vetoed the right one. Seeds and SNRs as the noise benchmark drew them.
struct MissedMotorola {
    const char* name;
    std::uint64_t seed;
    double snrDb;
};

class MissedMotorolaCaptures : public ::testing::TestWithParam<MissedMotorola> {};

TEST_P(MissedMotorolaCaptures, Read) {
    const MissedMotorola& row = GetParam();
    const CardCode code{0, 0x01, 0x02, 2};
    Impairments impairments;
    impairments.seed = row.seed;
    impairments.randomStartPhase = true;
    impairments.dcOffset = 10;
    impairments.driftAmplitude = 10;
    impairments.snrDb = row.snrDb;
    const Capture capture = Modulate(Card(Format::Motorola, code), kSamples, impairments);
    EXPECT_EQ(ReadCapture(capture, Family::Motorola), (CardReading{Format::Motorola, code}));
}

INSTANTIATE_TEST_SUITE_P(Signal, MissedMotorolaCaptures,
                         ::testing::Values(
                             // An even start: one bit phase lies exactly half a bit off.
                             MissedMotorola{"HalfBitOffFaintNoise", 2053007, 60},
                             MissedMotorola{"HalfBitOffFaintNoiseAgain", 3952007, 60},
                             // An odd start: 13 samples of one bit against 15 of the next.
                             MissedMotorola{"NearlyHalfBitOffNoisy", 248007, 10},
                             MissedMotorola{"NearlyHalfBitOffNoisier", 177007, 8}),
                         [](const auto& row) { return std::string(row.param.name); });

// The cause itself, at every start phase: a clean PSK capture must give only readings that are the
// card's answer or its inverse, never one taken across the bits' edges.
TEST(Signal, PskReadingsAreTheAnswerAtEveryStartPhase) {
    const Transponder card = Card(Format::Motorola, {0, 0x01, 0x02, 2});
    const BitStream answer = card.Answer();
    const auto isAnswer = [&](const BitStream& bits) {
        for (std::size_t rotation = 0; rotation < answer.size(); ++rotation) {
            bool same = true;
            for (std::size_t i = 0; i < bits.size() && same; ++i) {
                same = bits[i] == answer[(rotation + i) % answer.size()];
            }
            if (same) {
                return true;
            }
        }
        return false;
    };
    for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        Impairments impairments;
        impairments.seed = seed;
        impairments.randomStartPhase = true;
        DemodulatorWorkspace workspace;
        const auto readings = DemodulatePsk1(Modulate(card, 4096, impairments), 32, workspace);
        ASSERT_FALSE(readings.empty());
        for (const BitStream& bits : readings) {
            EXPECT_TRUE(isAnswer(bits) || isAnswer(bits.Inverted())) << "seed " << seed;
        }
    }
}

Capture Noise(std::uint64_t seed, double sigma) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    Capture capture;
    for (std::size_t n = 0; n < kSamples; ++n) {
        capture.samples.push_back(
            static_cast<std::int8_t>(std::clamp(normal(random), -128.0, 127.0)));
    }
    return capture;
}

TEST(Signal, NoiseNeverReads) {
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        for (const double sigma : {3.0, 40.0, 200.0}) {
            EXPECT_TRUE(ReadCaptureAnyFamily(Noise(seed, sigma)).empty())
                << "seed " << seed << " sigma " << sigma;
        }
    }
    EXPECT_TRUE(ReadCaptureAnyFamily(Capture{std::vector<std::int8_t>(kSamples, 0)}).empty());
}

// A card that sends its frame with one bit wrong, over and over: the repeat check cannot help,
// so parities and fixed bits must turn every such frame away.
class NearMissFrames : public ::testing::TestWithParam<Card_> {};

TEST_P(NearMissFrames, NeverRead) {
    const Card_& card = GetParam();
    const Transponder good = Card(card.format, card.code, card.chip, card.rate);
    const int frameBits = FamilyFrameBits(FamilyOf(card.format));
    for (int bit = 0; bit < frameBits; ++bit) {
        Transponder::Blocks blocks{};
        for (int block = 0; block < Transponder::kBlockCount; ++block) {
            blocks[static_cast<std::size_t>(block)] = good.Block(block);
        }
        blocks[static_cast<std::size_t>(1 + bit / 32)] ^= 1U << (31 - bit % 32);
        Impairments impairments;
        impairments.randomStartPhase = true;
        impairments.seed = static_cast<std::uint64_t>(bit) + 1;
        const Capture capture = Modulate(Transponder(card.chip, blocks), kSamples, impairments);
        EXPECT_FALSE(ReadCapture(capture, FamilyOf(card.format)).has_value()) << "bit " << bit;
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, NearMissFrames,
                         ::testing::Values(kCards[0], kCards[2], kCards[3], kCards[4], kCards[6],
                                           kCards[7]),
                         [](const auto& row) { return std::string(row.param.name); });

// Two codes taking turns: each frame is sound, but no frame is repeated, so nothing reads.
TEST(Signal, FramesThatDoNotRepeatDoNotRead) {
    for (const Format format : {Format::EmMarine, Format::Motorola}) {
        const auto first = FrameBlocks(format, {0, 0x01, 0x02, 1000});
        const auto second = FrameBlocks(format, {0, 0x01, 0x02, 1001});
        Transponder::Blocks blocks{};
        CardConfig config = FamilyConfig(FamilyOf(format));
        config.maxBlock = 4;
        blocks[0] = PackConfig(Chip::T5557, config).value();
        blocks[1] = first[0];
        blocks[2] = first[1];
        blocks[3] = second[0];
        blocks[4] = second[1];
        const Capture capture = Modulate(Transponder(Chip::T5557, blocks), kSamples);
        EXPECT_FALSE(ReadCapture(capture, FamilyOf(format)).has_value()) << FormatName(format);
    }
}

TEST(Signal, ModulatorRefusesWhatItCannotSend) {
    Transponder::Blocks unreadable{};
    unreadable[0] = 0xFFFFFFFF;
    EXPECT_THROW(Modulate(Transponder(Chip::T5557, unreadable), 100), std::invalid_argument);
    Transponder::Blocks fsk1{};
    fsk1[0] = PackConfig(Chip::T5557, {50, Modulation::Fsk1, 3, false}).value();
    EXPECT_THROW(Modulate(Transponder(Chip::T5557, fsk1), 100), std::invalid_argument);
}

// A capture longer than the reader's window is read window by window: a card whose frames lie
// across the edge of the first window is found in the overlap, and two cards far apart are still
// two readings that disagree, so no card.
TEST(Signal, LongCaptureIsReadInWindowsAsOneCapture) {
    constexpr std::size_t kLong = kReadWindowSamples * 2 + 1000;
    const auto lay = [](Capture& into, const Capture& card, std::size_t at) {
        std::copy(card.samples.begin(), card.samples.end(),
                  into.samples.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        const CardCode code = Representable(format, {0x05, 0x8A, 0xC3, 0xBEEF});
        const int rate = FamilyConfig(FamilyOf(format)).dataRate;
        const auto frames =
            static_cast<std::size_t>((2 * FamilyFrameBits(FamilyOf(format)) + 1) * rate);
        const Capture card = Modulate(Card(format, code), frames);
        Capture capture{std::vector<std::int8_t>(kLong, 0)};
        lay(capture, card, kReadWindowSamples - frames / 2);
        EXPECT_EQ(ReadCapture(capture, FamilyOf(format)), (CardReading{format, code}));

        const CardCode other = Representable(format, {0x01, 0x02, 0x03, 4});
        lay(capture, Modulate(Card(format, other), frames), kLong - frames);
        EXPECT_FALSE(ReadCapture(capture, FamilyOf(format)).has_value());
    }
}

TEST(CaptureFile, ReadsTextAndRawBytesAndRefusesWhatIsNeither) {
    EXPECT_EQ(ParseCapture("12\n-7\r\n+3\n-128\n127\n")->samples,
              (std::vector<std::int8_t>{12, -7, 3, -128, 127}));
    EXPECT_EQ(ParseCapture(std::string("\x05\xF9\x80\x00", 4))->samples,
              (std::vector<std::int8_t>{5, -7, -128, 0}));
    EXPECT_FALSE(ParseCapture("12\n128\n").has_value());
    EXPECT_FALSE(ParseCapture("").has_value());
    const Capture made = Modulate(Card(Format::Hid26, {0, 0, 1, 2}), 300);
    EXPECT_EQ(ParseCapture(FormatCapture(made))->samples, made.samples);
}

// A reader keeps its memory from one capture to the next, so that polling costs none: whatever
// the captures before, each reads exactly as a fresh reader reads it.
TEST(Signal, AReaderThatKeepsItsMemoryReadsAsAFreshOne) {
    CaptureReader kept;
    std::uint64_t seed = 0;
    for (const std::size_t samples : {20000U, 3000U, 130U, 0U, 9000U, 24000U}) {
        for (const Card_& card : kCards) {
            Impairments impairments;
            impairments.seed = ++seed;
            impairments.randomStartPhase = true;
            impairments.snrDb = 12;
            const Capture capture =
                Modulate(Card(card.format, card.code, card.chip, card.rate), samples, impairments);
            for (const Family family : kAllFamilies) {
                int keptRate = 0;
                int freshRate = 0;
                EXPECT_EQ(kept.Read(capture, family, &keptRate),
                          CaptureReader().Read(capture, family, &freshRate))
                    << card.name << " " << samples;
                EXPECT_EQ(keptRate, freshRate) << card.name << " " << samples;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::transponder
