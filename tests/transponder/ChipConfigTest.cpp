#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChipConfig.h"

namespace velmora::transponder {
namespace {

std::string Name(Family family) {
    switch (family) {
        case Family::EmMarine:
            return "EmMarine";
        case Family::Hid:
            return "Hid";
        case Family::Motorola:
            return "Motorola";
    }
    return "?";
}

// The T5551's public bit map puts every field the reader writes where the T5557's basic mode has
// it, so these two read each other's words alike (see ChipConfig.h).
bool ShareTheBasicLayout(Chip a, Chip b) {
    const auto basic = [](Chip chip) { return chip == Chip::T5551 || chip == Chip::T5557; };
    return a != b && basic(a) && basic(b);
}

// Every word the reader writes: the factory blank and each family, with and without password.
std::vector<CardConfig> ConfigsWeWrite() {
    std::vector<CardConfig> configs;
    for (const bool password : {false, true}) {
        configs.push_back(BlankConfig(password));
        for (const Family family : kAllFamilies) {
            configs.push_back(FamilyConfig(family, password));
        }
    }
    return configs;
}

// Words worked out from public material, not from this code. Where a row says "by hand" the
// word was put together from the field positions and codes named in ChipConfig.h.
TEST(ChipConfig, WordsMatchWorkedExamples) {
    struct Row {
        Chip chip;
        const char* what;
        CardConfig config;
        std::uint32_t word;
    };
    const CardConfig em = FamilyConfig(Family::EmMarine);
    const CardConfig hid = FamilyConfig(Family::Hid);
    const CardConfig motorola = FamilyConfig(Family::Motorola);
    const CardConfig blank = BlankConfig(false);
    const std::vector<Row> rows = {
        // T5557: open tooling's words for EM4100, HID 26-bit and 64-bit PSK cards and its raw
        // RF/32 Manchester 7-block word; the EM-Marine word with password mode from a user's
        // worked example; the ATA5577 delivery configuration.
        {Chip::T5557, "EM-Marine", em, 0x00148040},
        {Chip::T5557, "HID", hid, 0x00107060},
        {Chip::T5557, "Motorola", motorola, 0x00081040},
        {Chip::T5557, "blank", blank, 0x000880E0},
        {Chip::T5557, "EM-Marine with password", FamilyConfig(Family::EmMarine, true), 0x00148050},
        {Chip::T5557, "delivery", {32, Modulation::Manchester, 2, false}, 0x00088040},
        // T5551: by hand from its public bit map; the same words as the T5557's.
        {Chip::T5551, "EM-Marine", em, 0x00148040},
        {Chip::T5551, "HID", hid, 0x00107060},
        {Chip::T5551, "Motorola", motorola, 0x00081040},
        {Chip::T5551, "blank", blank, 0x000880E0},
        {Chip::T5551, "EM-Marine with password", FamilyConfig(Family::EmMarine, true), 0x00148050},
        // Q5: the tooling's default Q5 word (RF/64 Manchester, 2 blocks); its Q5 formulas for
        // FSK2a cards (fixed | FSK2 | inverted | rate(50) | 3 blocks) and for PSK cards
        // (fixed | rate(32) | PSK1 | 2 blocks) worked by hand; the rest by hand.
        {Chip::Q5, "EM-Marine", em, 0x6001F004},
        {Chip::Q5, "HID", hid, 0x600180D6},
        {Chip::Q5, "Motorola", motorola, 0x6000F014},
        {Chip::Q5, "blank", blank, 0x6000F00E},
        {Chip::Q5, "EM-Marine with password", FamilyConfig(Family::EmMarine, true), 0x6001F404},
        // T5554: our own layout, by hand; pinned so that changing it is a deliberate act.
        {Chip::T5554, "EM-Marine", em, 0x00A10200},
        {Chip::T5554, "HID", hid, 0x0080E300},
        {Chip::T5554, "Motorola", motorola, 0x00402200},
        {Chip::T5554, "blank", blank, 0x00410700},
        {Chip::T5554, "EM-Marine with password", FamilyConfig(Family::EmMarine, true), 0x01A10200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(ChipName(row.chip)) + " " + row.what);
        EXPECT_EQ(PackConfig(row.chip, row.config), row.word);
        EXPECT_EQ(UnpackConfig(row.chip, row.word), row.config);
    }
}

TEST(ChipConfig, EveryChipHoldsEveryConfigurationWeWrite) {
    for (const Chip chip : kAllChips) {
        for (const CardConfig& config : ConfigsWeWrite()) {
            SCOPED_TRACE(std::string(ChipName(chip)) + " " + Describe(config));
            const auto word = PackConfig(chip, config);
            ASSERT_TRUE(word.has_value());
            EXPECT_EQ(UnpackConfig(chip, *word), config);
        }
    }
}

// A word written for the wrong chip must not leave the card answering as the family, and must not
// switch on password mode by accident, or the operator could not simply rewrite the card with the
// right chip. The T5551 and T5557 are the exception: their words are the same.
TEST(ChipConfig, AWordForAnotherChipMeansSomethingElse) {
    for (const Chip writtenFor : kAllChips) {
        for (const Chip readBy : kAllChips) {
            if (writtenFor == readBy || ShareTheBasicLayout(writtenFor, readBy)) {
                continue;
            }
            for (const Family family : kAllFamilies) {
                for (const bool password : {false, true}) {
                    SCOPED_TRACE(std::string(ChipName(writtenFor)) + " word on " +
                                 std::string(ChipName(readBy)) + ", " + Name(family) +
                                 (password ? " with password" : ""));
                    const CardConfig wanted = FamilyConfig(family, password);
                    const auto read = UnpackConfig(readBy, PackConfig(writtenFor, wanted).value());
                    if (!read) {
                        continue;
                    }
                    EXPECT_FALSE(read->dataRate == wanted.dataRate &&
                                 read->modulation == wanted.modulation)
                        << Describe(*read);
                    if (!password) {
                        EXPECT_FALSE(read->passwordMode) << Describe(*read);
                    }
                }
            }
        }
    }
}

TEST(ChipConfig, T5551AndT5557ReadEachOthersWordsAlike) {
    for (const CardConfig& config : ConfigsWeWrite()) {
        SCOPED_TRACE(Describe(config));
        const std::uint32_t t5551 = PackConfig(Chip::T5551, config).value();
        const std::uint32_t t5557 = PackConfig(Chip::T5557, config).value();
        EXPECT_EQ(UnpackConfig(Chip::T5557, t5551), config);
        EXPECT_EQ(UnpackConfig(Chip::T5551, t5557), config);
    }
}

// A Q5 has FSK1 and FSK2 only; the inverted-output bit turns them into FSK1a and FSK2a.
TEST(ChipConfig, Q5InvertedOutput) {
    struct Row {
        const char* what;
        std::uint32_t word;
        std::optional<CardConfig> expected;
    };
    const std::vector<Row> rows = {
        {"FSK2 inverted", 0x600180D6, CardConfig{50, Modulation::Fsk2a, 3, false}},
        {"FSK2 plain", 0x60018056, CardConfig{50, Modulation::Fsk2, 3, false}},
        {"FSK1 inverted", 0x600180C6, CardConfig{50, Modulation::Fsk1a, 3, false}},
        {"Manchester inverted", 0x6001F084, std::nullopt},
        {"biphase inverted", 0x6000F0E4, std::nullopt},
        // The tooling's firmware writes Q5 words without the fixed bits; the model reads them
        // all the same.
        {"HID without the fixed bits", 0x000180D6, FamilyConfig(Family::Hid)},
        {"EM-Marine without the fixed bits", 0x0001F004, FamilyConfig(Family::EmMarine)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(UnpackConfig(Chip::Q5, row.word), row.expected);
    }
}

TEST(ChipConfig, RefusesWhatALayoutCannotSay) {
    EXPECT_FALSE(PackConfig(Chip::Q5, {130, Modulation::Manchester, 2, false}));  // rate > 63
    EXPECT_FALSE(PackConfig(Chip::Q5, {33, Modulation::Manchester, 2, false}));   // odd rate
    EXPECT_FALSE(PackConfig(Chip::Q5, {64, Modulation::Manchester, 8, false}));
    EXPECT_FALSE(PackConfig(Chip::T5557, {48, Modulation::Manchester, 2, false}));
    EXPECT_FALSE(PackConfig(Chip::T5557, {64, Modulation::Manchester, 8, false}));
    EXPECT_FALSE(PackConfig(Chip::T5551, {102, Modulation::Manchester, 2, false}));  // not in table

    EXPECT_FALSE(UnpackConfig(Chip::T5557, 0x1F << 12));                    // modulation code 31
    EXPECT_FALSE(UnpackConfig(Chip::T5554, 0x11 << 13));                    // modulation code 17
    EXPECT_FALSE(UnpackConfig(Chip::T5551, 0b11 << 15));                    // stage 1 = 11
    EXPECT_FALSE(UnpackConfig(Chip::T5551, (0b01 << 15) | (0b001 << 12)));  // Manchester + PSK1
}

}  // namespace
}  // namespace velmora::transponder
