#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ReaderOperations.h"
#include "TestPrinters.h"

namespace velmora::sim {
namespace {

using std::chrono::microseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr CardCode kCode{0x05, 0x8A, 0xC3, 0xBEEF};
constexpr std::uint32_t kPassword = 0x19920427;
constexpr std::uint32_t kOtherPassword = 0x12345678;

Bytes Payload(Format format, const CardCode& code, std::uint8_t flag) {
    return protocol::WritePayload({format, code, flag});
}

// What a read under the format's family returns for a card programmed with `code`.
Bytes ExpectedRead(Format format, const CardCode& code) {
    const CardCode kept = Representable(format, code);
    Bytes data{kept.facility1, kept.facility2, kept.facility3,
               static_cast<std::uint8_t>(kept.number >> 8), static_cast<std::uint8_t>(kept.number)};
    if (FamilyOf(format) == Family::Hid) {
        data.insert(data.begin(), static_cast<std::uint8_t>(WiegandLength(format)));
    }
    return data;
}

// The card answers a read of its own family with the code, and every other family with no card.
void ExpectReadsOnlyUnderItsFamily(const Transponder& card, Format format, const CardCode& code) {
    for (const Family family : kAllFamilies) {
        const ReaderResult read = ReadCode(&card, family);
        if (family == FamilyOf(format)) {
            EXPECT_EQ(read.status, kStatusReadOk);
            EXPECT_EQ(read.data, ExpectedRead(format, code));
        } else {
            EXPECT_EQ(read.status, kNackNoCard);
            EXPECT_TRUE(read.data.empty());
        }
    }
}

struct Steps {
    std::uint8_t prepare;
    std::uint8_t write;
};

Steps Program(Transponder& card, Format format, const CardCode& code, std::uint8_t flag,
              std::uint32_t password = 0) {
    const Family family = FamilyOf(format);
    const std::uint8_t prepare = PrepareBlank(&card, family, flag, password).status;
    const std::uint8_t write =
        WriteCode(&card, family, Payload(format, code, flag), password).status;
    return {prepare, write};
}

std::string Label(Chip chip, Format format) {
    return std::string(ChipName(chip)) + "_" + std::string(FormatName(format));
}

// ---- Programming and reading back ------------------------------------------------------------

class ProgramAndRead : public ::testing::TestWithParam<std::tuple<Chip, Format>> {};

TEST_P(ProgramAndRead, ReadsBackUnderItsOwnFamilyOnly) {
    const auto [chip, format] = GetParam();
    Transponder card = MakeBlank(chip);
    const Steps steps = Program(card, format, kCode, MakeFlag(chip));
    ASSERT_EQ(steps.prepare, kStatusWriteOk);
    ASSERT_EQ(steps.write, kStatusWriteOk);

    ExpectReadsOnlyUnderItsFamily(card, format, kCode);
}

INSTANTIATE_TEST_SUITE_P(EveryChipAndFormat, ProgramAndRead,
                         ::testing::Combine(::testing::ValuesIn(kAllChips),
                                            ::testing::ValuesIn(kAllFormats)),
                         [](const auto& testParam) {
                             return Label(std::get<0>(testParam.param),
                                          std::get<1>(testParam.param));
                         });

TEST(ReadCode, BlankCardsDoNotAnswerAnyFamily) {
    for (const Chip chip : kAllChips) {
        for (const auto& blank : {MakeBlank(chip), MakeBlank(chip, kPassword)}) {
            for (const Family family : kAllFamilies) {
                SCOPED_TRACE(DumpBlocks(blank));
                EXPECT_EQ(ReadCode(&blank, family).status, kNackNoCard);
            }
        }
    }
}

TEST(ReadCode, DamagedStoredBitsDoNotRead) {
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        Transponder card = MakeBlank(Chip::T5557);
        ASSERT_EQ(Program(card, format, kCode, MakeFlag(Chip::T5557)).write, kStatusWriteOk);
        ASSERT_EQ(ReadCode(&card, FamilyOf(format)).status, kStatusReadOk);

        Transponder::Blocks blocks{};
        for (int i = 0; i < Transponder::kBlockCount; ++i) {
            blocks[static_cast<std::size_t>(i)] = card.Block(i);
        }
        blocks[2] ^= 0x00010000;  // a single data bit, away from any header
        const Transponder damaged(Chip::T5557, blocks);
        EXPECT_EQ(ReadCode(&damaged, FamilyOf(format)).status, kNackNoCard);
    }
}

// The frame is right but the configuration makes the card answer at another rate or with
// another modulation than the family's reader listens for.
TEST(ReadCode, NeedsTheFamilysRateAndModulation) {
    struct Row {
        const char* what;
        CardConfig config;
        std::uint8_t expected;
    };
    for (const Format format : {Format::EmMarine, Format::Hid34, Format::Motorola}) {
        const CardConfig right = FamilyConfig(FamilyOf(format));
        CardConfig otherRate = right;
        otherRate.dataRate = 40;
        CardConfig otherModulation = right;
        otherModulation.modulation = Modulation::Biphase;
        CardConfig moreBlocks = right;
        moreBlocks.maxBlock = right.maxBlock + 1;
        const std::vector<Row> rows = {
            {"as programmed", right, kStatusReadOk},
            {"RF/40", otherRate, kNackNoCard},
            {"biphase", otherModulation, kNackNoCard},
            {"one block more", moreBlocks, kNackNoCard},
        };
        const auto frame = FrameBlocks(format, kCode);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + row.what);
            Transponder::Blocks blocks{};
            blocks[0] = PackConfig(Chip::T5557, row.config).value();
            std::copy(frame.begin(), frame.end(), blocks.begin() + 1);
            const Transponder card(Chip::T5557, blocks);
            EXPECT_EQ(ReadCode(&card, FamilyOf(format)).status, row.expected);
        }
    }
}

// A Q5 answers FSK2a only with its output inverted; plain FSK2 is another signal to a HID reader.
TEST(ReadCode, AQ5NeedsInvertedOutputForHid) {
    struct Row {
        const char* what;
        std::uint32_t block0;
        std::uint8_t expected;
    };
    const std::vector<Row> rows = {
        {"FSK2 inverted", 0x600180D6, kStatusReadOk},
        {"FSK2", 0x60018056, kNackNoCard},
    };
    const auto frame = FrameBlocks(Format::Hid26, kCode);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Transponder::Blocks blocks{};
        blocks[0] = row.block0;
        std::copy(frame.begin(), frame.end(), blocks.begin() + 1);
        const Transponder card(Chip::Q5, blocks);
        EXPECT_EQ(ReadCode(&card, Family::Hid).status, row.expected);
    }
}

// ---- A flag naming the wrong chip --------------------------------------------------------------

using WrongChipCase = std::tuple<Chip, int, Format>;  // card chip, chip code in the flag, format

// The T5551 and T5557 take the same words (see ChipConfig.h), so naming one for the other is no
// mistake a card can show.
bool SameWords(Chip card, int flagChip) {
    const auto basic = [](int chip) {
        return chip == static_cast<int>(Chip::T5551) || chip == static_cast<int>(Chip::T5557);
    };
    return basic(static_cast<int>(card)) && basic(flagChip);
}

std::vector<WrongChipCase> WrongChipCases() {
    std::vector<WrongChipCase> cases;
    for (const Chip chip : kAllChips) {
        for (int flagChip = 0; flagChip < 8; ++flagChip) {
            if (flagChip == static_cast<int>(chip) || SameWords(chip, flagChip)) {
                continue;
            }
            for (const Format format : {Format::EmMarine, Format::Hid37, Format::Motorola}) {
                cases.emplace_back(chip, flagChip, format);
            }
        }
    }
    return cases;
}

class WrongChip : public ::testing::TestWithParam<WrongChipCase> {};

TEST_P(WrongChip, WritesSucceedButTheCardDoesNotReadUntilRewritten) {
    const auto [chip, flagChipCode, format] = GetParam();
    const auto wrongFlag = static_cast<std::uint8_t>(flagChipCode << kFlagChipShift);
    Transponder card = MakeBlank(chip);
    const Steps steps = Program(card, format, kCode, wrongFlag);
    EXPECT_EQ(steps.prepare, kStatusWriteOk);
    EXPECT_EQ(steps.write, kStatusWriteOk);
    EXPECT_EQ(ReadCode(&card, FamilyOf(format)).status, kNackNoCard) << DumpBlocks(card);

    const Steps again = Program(card, format, kCode, MakeFlag(chip));
    ASSERT_EQ(again.prepare, kStatusWriteOk);
    ASSERT_EQ(again.write, kStatusWriteOk);
    EXPECT_EQ(ReadCode(&card, FamilyOf(format)).data, ExpectedRead(format, kCode));
}

INSTANTIATE_TEST_SUITE_P(EveryPair, WrongChip, ::testing::ValuesIn(WrongChipCases()),
                         [](const auto& testParam) {
                             return Label(std::get<0>(testParam.param),
                                          std::get<2>(testParam.param)) +
                                    "_flagChip" + std::to_string(std::get<1>(testParam.param));
                         });

TEST(WrongChip, AT5551AndAT5557TakeEachOthersWords) {
    for (const auto& [card, flagChip] :
         {std::pair(Chip::T5551, Chip::T5557), std::pair(Chip::T5557, Chip::T5551)}) {
        for (const Format format : kAllFormats) {
            SCOPED_TRACE(std::string(ChipName(flagChip)) + " flag on a " +
                         std::string(ChipName(card)) + " card, " + std::string(FormatName(format)));
            Transponder blank = MakeBlank(card);
            const Steps steps = Program(blank, format, kCode, MakeFlag(flagChip));
            ASSERT_EQ(steps.write, kStatusWriteOk);
            ExpectReadsOnlyUnderItsFamily(blank, format, kCode);
        }
    }
}

// ---- Password --------------------------------------------------------------------------------

struct PasswordCase {
    const char* name;
    bool cardHasPassword;
    bool flagSaysPassword;
    std::uint32_t readerPassword;
    std::uint8_t expected;
};

class Password : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Password, EachStepChecksThePasswordTheWayTheCardDoes) {
    const PasswordCase& row = GetParam();
    const auto blank =
        row.cardHasPassword ? MakeBlank(Chip::T5557, kPassword) : MakeBlank(Chip::T5557);
    const std::uint8_t flag = MakeFlag(Chip::T5557, row.flagSaysPassword);
    const Format format = Format::Hid26;

    Transponder first = blank;
    EXPECT_EQ(PrepareBlank(&first, Family::Hid, flag, row.readerPassword).status, row.expected);
    Transponder second = blank;
    EXPECT_EQ(
        WriteCode(&second, Family::Hid, Payload(format, kCode, flag), row.readerPassword).status,
        row.expected);

    if (row.expected == kStatusWriteOk) {
        EXPECT_EQ(ReadCode(&second, Family::Hid).data, ExpectedRead(format, kCode));
        // Writing never adds or removes protection.
        EXPECT_EQ(second.InPasswordMode(), row.cardHasPassword);
        EXPECT_EQ(second.Block(Transponder::kPasswordBlock),
                  blank.Block(Transponder::kPasswordBlock));
    } else {
        EXPECT_EQ(DumpBlocks(first), DumpBlocks(blank));
        EXPECT_EQ(DumpBlocks(second), DumpBlocks(blank));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Password,
    ::testing::Values(
        PasswordCase{"NoPassword_FlagClear", false, false, 0, kStatusWriteOk},
        PasswordCase{"NoPassword_FlagSet_CardIgnoresIt", false, true, kPassword, kStatusWriteOk},
        PasswordCase{"NoPassword_FlagSet_AnyPassword", false, true, kOtherPassword, kStatusWriteOk},
        PasswordCase{"Password_FlagClear", true, false, kPassword, kNackPassword},
        PasswordCase{"Password_FlagSet_Right", true, true, kPassword, kStatusWriteOk},
        PasswordCase{"Password_FlagSet_Wrong", true, true, kOtherPassword, kNackPassword}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST(Password, StaysOnForLaterWrites) {
    Transponder card = MakeBlank(Chip::Q5, kPassword);
    ASSERT_EQ(Program(card, Format::EmMarine, kCode, MakeFlag(Chip::Q5, true), kPassword).write,
              kStatusWriteOk);
    EXPECT_EQ(Program(card, Format::EmMarine, kCode, MakeFlag(Chip::Q5)).prepare, kNackPassword);
    EXPECT_EQ(ReadCode(&card, Family::EmMarine).data, ExpectedRead(Format::EmMarine, kCode));
}

// ---- Overwrite protection ----------------------------------------------------------------------

TEST(Lock, LockedCardReadsButRefusesBothSteps) {
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        const std::uint8_t lockFlag = MakeFlag(Chip::T5554, false, true);
        Transponder card = MakeBlank(Chip::T5554);
        ASSERT_EQ(Program(card, format, kCode, lockFlag).write, kStatusWriteOk);

        const int dataBlocks = FamilyConfig(FamilyOf(format)).maxBlock;
        for (int block = 0; block < Transponder::kBlockCount; ++block) {
            EXPECT_EQ(card.IsLocked(block), block <= dataBlocks) << "block " << block;
        }

        const std::string before = DumpBlocks(card);
        const std::uint8_t plainFlag = MakeFlag(Chip::T5554);
        EXPECT_EQ(PrepareBlank(&card, Family::EmMarine, plainFlag, 0).status, kNackLocked);
        EXPECT_EQ(
            WriteCode(&card, Family::EmMarine, Payload(Format::EmMarine, {}, plainFlag), 0).status,
            kNackLocked);
        EXPECT_EQ(DumpBlocks(card), before);
        EXPECT_EQ(ReadCode(&card, FamilyOf(format)).data, ExpectedRead(format, kCode));
    }
}

TEST(Lock, AWrongPasswordIsReportedBeforeTheLock) {
    const std::uint8_t flag = MakeFlag(Chip::T5557, true, true);
    Transponder card = MakeBlank(Chip::T5557, kPassword);
    ASSERT_EQ(Program(card, Format::Motorola, kCode, flag, kPassword).write, kStatusWriteOk);
    EXPECT_EQ(PrepareBlank(&card, Family::Motorola, flag, kOtherPassword).status, kNackPassword);
    EXPECT_EQ(PrepareBlank(&card, Family::Motorola, flag, kPassword).status, kNackLocked);
}

// ---- Factory-coded cards ------------------------------------------------------------------------

class FactoryCoded : public ::testing::TestWithParam<Format> {};

TEST_P(FactoryCoded, ReadsUnderItsFamilyAndRefusesWrites) {
    const Format format = GetParam();
    Transponder card = MakeCoded(format, kCode);
    EXPECT_TRUE(card.IsFactoryCoded());
    ExpectReadsOnlyUnderItsFamily(card, format, kCode);
    const std::uint8_t flag = MakeFlag(Chip::T5557);
    EXPECT_EQ(PrepareBlank(&card, FamilyOf(format), flag, 0).status, kNackLocked);
    EXPECT_EQ(WriteCode(&card, FamilyOf(format), Payload(format, {}, flag), 0).status, kNackLocked);
    EXPECT_EQ(ReadCode(&card, FamilyOf(format)).data, ExpectedRead(format, kCode));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FactoryCoded, ::testing::ValuesIn(kAllFormats),
                         [](const auto& testParam) {
                             return std::string(FormatName(testParam.param));
                         });

// ---- Bad payloads and no card ----------------------------------------------------------------

TEST(WriteCode, RejectsMalformedPayloadsBeforeTouchingTheCard) {
    struct Row {
        const char* what;
        Family family;
        Bytes payload;
    };
    const std::vector<Row> rows = {
        {"EM empty", Family::EmMarine, {}},
        {"EM one short", Family::EmMarine, {1, 2, 3, 4, 0x60}},
        {"EM one long", Family::EmMarine, {1, 2, 3, 4, 5, 0x60, 0}},
        {"HID one short", Family::Hid, {26, 1, 2, 3, 4, 0x60}},
        {"HID one long", Family::Hid, {26, 1, 2, 3, 4, 5, 0x60, 0}},
        {"HID length 0", Family::Hid, {0, 1, 2, 3, 4, 5, 0x60}},
        {"HID length 32", Family::Hid, {32, 1, 2, 3, 4, 5, 0x60}},
        {"HID length 35", Family::Hid, {35, 1, 2, 3, 4, 5, 0x60}},
        {"HID with the Motorola prefix", Family::Hid, {0x1B, 1, 2, 3, 4, 5, 0x60}},
        {"Motorola prefix 0x1A", Family::Motorola, {0x1A, 1, 2, 3, 4, 5, 0x60}},
        {"Motorola prefix 0x00", Family::Motorola, {0x00, 1, 2, 3, 4, 5, 0x60}},
        {"Motorola without prefix", Family::Motorola, {1, 2, 3, 4, 5, 0x60}},
        {"Motorola one long", Family::Motorola, {0x1B, 1, 2, 3, 4, 5, 0x60, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Transponder card = MakeBlank(Chip::T5557);
        const std::string before = DumpBlocks(card);
        EXPECT_EQ(WriteCode(&card, row.family, row.payload, 0).status, kNackBadPayload);
        EXPECT_EQ(WriteCode(nullptr, row.family, row.payload, 0).status, kNackBadPayload);
        EXPECT_EQ(DumpBlocks(card), before);
    }
}

TEST(NoCard, EveryOperationSaysNoCard) {
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        const Family family = FamilyOf(format);
        const std::uint8_t flag = MakeFlag(Chip::T5557);
        EXPECT_EQ(PrepareBlank(nullptr, family, flag, 0).status, kNackNoCard);
        EXPECT_EQ(WriteCode(nullptr, family, Payload(format, kCode, flag), 0).status, kNackNoCard);
        const ReaderResult read = ReadCode(nullptr, family);
        EXPECT_EQ(read.status, kNackNoCard);
        EXPECT_TRUE(read.data.empty());
    }
}

// ---- RF timing -------------------------------------------------------------------------------

TEST(AirTime, ReadLastsTwoFramesAtTheFamilysRate) {
    struct Row {
        Family family;
        double frameMs;  // bits x RF cycles per bit / 125 kHz
    };
    const std::vector<Row> rows = {
        {Family::EmMarine, 64 * 64 / 125.0},
        {Family::Hid, 96 * 50 / 125.0},
        {Family::Motorola, 64 * 32 / 125.0},
    };
    for (const auto& row : rows) {
        const Transponder card = MakeBlank(Chip::T5557);
        for (const Transponder* target : {&card, static_cast<const Transponder*>(nullptr)}) {
            const double ms =
                std::chrono::duration<double, std::milli>(ReadCode(target, row.family).airTime)
                    .count();
            EXPECT_NEAR(ms, 2 * row.frameMs, 0.01);
        }
    }
}

TEST(AirTime, WritesCostCommandBitsAndProgrammingPerBlock) {
    // A plain block-write command is 38 bits (opcode, lock, 32 data, address); the password
    // adds 32. Each bit is a write gap plus 24 or 56 field cycles.
    constexpr int kShortestBit = kWriteGapCycles + kZeroBitCycles;
    constexpr int kLongestBit = kWriteGapCycles + kOneBitCycles;
    const std::uint8_t flag = MakeFlag(Chip::T5557);
    Transponder card = MakeBlank(Chip::T5557);
    const microseconds oneBlock =
        PrepareBlank(&card, Family::Hid, flag, 0).airTime - kCardDetectTime;
    EXPECT_GE(oneBlock, kProgrammingTime + 38 * kShortestBit * kFieldCycle);
    EXPECT_LE(oneBlock, kProgrammingTime + (kStartGapCycles + 38 * kLongestBit) * kFieldCycle);

    // Step 2 writes the three HID blocks and block 0 again.
    const microseconds fourBlocks =
        WriteCode(&card, Family::Hid, Payload(Format::Hid26, kCode, flag), 0).airTime -
        kCardDetectTime;
    EXPECT_GT(fourBlocks, 3.5 * oneBlock);
    EXPECT_LT(fourBlocks, 4.5 * oneBlock);

    Transponder protectedCard = MakeBlank(Chip::T5557, kPassword);
    const microseconds withPassword =
        PrepareBlank(&protectedCard, Family::Hid, MakeFlag(Chip::T5557, true), kPassword).airTime -
        kCardDetectTime;
    EXPECT_GE(withPassword - oneBlock, 32 * kShortestBit * kFieldCycle);
    EXPECT_LE(withPassword - oneBlock, 32 * kLongestBit * kFieldCycle);
}

// ---- Dump ------------------------------------------------------------------------------------

TEST(DumpBlocks, ShowsChipConfigurationBlocksAndLocks) {
    Transponder card = MakeBlank(Chip::T5557);
    ASSERT_EQ(Program(card, Format::EmMarine, {0x06, 0x00, 0x12, 0x59E3},
                      MakeFlag(Chip::T5557, false, true))
                  .write,
              kStatusWriteOk);
    EXPECT_EQ(DumpBlocks(card),
              "Chip T5557: RF/64 Manchester, blocks 1..2\n"
              "B0 00148040 L\n"
              "B1 FF818000 L\n"
              "B2 CAA974C8 L\n"
              "B3 00000000 -\n"
              "B4 00000000 -\n"
              "B5 00000000 -\n"
              "B6 00000000 -\n"
              "B7 00000000 -\n");
    EXPECT_EQ(DumpBlocks(MakeCoded(Format::Hid26, {})).substr(0, 45),
              "Chip T5557 (factory-coded, read-only): RF/50 ");
}

// The first card written with the default card flag is a Q5 (flag 0).
TEST(DumpBlocks, ShowsAQ5InItsOwnTerms) {
    struct Row {
        Format format;
        std::uint8_t flag;
        const char* firstLines;
    };
    const std::vector<Row> rows = {
        {Format::EmMarine, 0x00, "Chip Q5: RF/64 Manchester, blocks 1..2\nB0 6001F004 -\n"},
        {Format::Hid26, 0x00, "Chip Q5: RF/50 FSK2 inverted (FSK2a), blocks 1..3\nB0 600180D6 -\n"},
        {Format::Motorola, 0x00, "Chip Q5: RF/32 PSK1, blocks 1..2\nB0 6000F014 -\n"},
        {Format::EmMarine, MakeFlag(Chip::Q5, true, true),
         "Chip Q5: RF/64 Manchester, blocks 1..2, password mode\nB0 6001F404 L\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(FormatName(row.format));
        const bool password = (row.flag & kFlagHasPassword) != 0;
        Transponder card = password ? MakeBlank(Chip::Q5, kPassword) : MakeBlank(Chip::Q5);
        ASSERT_EQ(Program(card, row.format, kCode, row.flag, kPassword).write, kStatusWriteOk);
        const std::string expected = row.firstLines;
        EXPECT_EQ(DumpBlocks(card).substr(0, expected.size()), expected);
    }
    const std::string blank = "Chip Q5: RF/32 Manchester, blocks 1..7\nB0 6000F00E -\n";
    EXPECT_EQ(DumpBlocks(MakeBlank(Chip::Q5)).substr(0, blank.size()), blank);
}

}  // namespace
}  // namespace velmora::sim
