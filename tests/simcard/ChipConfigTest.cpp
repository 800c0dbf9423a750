#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChipConfig.h"

namespace velmora::sim {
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

// Words from the T5557 datasheet's field table: rate [20:18], modulation [16:12], max block
// [7:5], password [4].
TEST(ChipConfig, T5557WordsFollowTheDatasheet) {
    struct Row {
        Family family;
        bool password;
        std::uint32_t word;
    };
    const std::vector<Row> rows = {
        {Family::EmMarine, false, 0x00148040},  // RF/64 Manchester, 2 blocks
        {Family::Hid, false, 0x00107060},       // RF/50 FSK2a, 3 blocks
        {Family::Motorola, false, 0x00081040},  // RF/32 PSK1, 2 blocks
        {Family::EmMarine, true, 0x00148050},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Name(row.family) + (row.password ? " with password" : ""));
        const CardConfig config = FamilyConfig(row.family, row.password);
        EXPECT_EQ(PackConfig(Chip::T5557, config), row.word);
        EXPECT_EQ(UnpackConfig(Chip::T5557, row.word), config);
    }
}

TEST(ChipConfig, EveryChipHoldsEveryConfigurationWeWrite) {
    for (const Chip chip : kAllChips) {
        for (const bool password : {false, true}) {
            std::vector<CardConfig> configs = {BlankConfig(password)};
            for (const Family family : kAllFamilies) {
                configs.push_back(FamilyConfig(family, password));
            }
            for (const CardConfig& config : configs) {
                SCOPED_TRACE(std::string(ChipName(chip)) + " " + Describe(config));
                const auto word = PackConfig(chip, config);
                ASSERT_TRUE(word.has_value());
                EXPECT_EQ(UnpackConfig(chip, *word), config);
            }
        }
    }
}

// The point of distinct layouts: a word written for the wrong chip must not leave the card
// answering as the family, and must not switch on password mode by accident, or the operator
// could not simply rewrite the card with the right chip.
TEST(ChipConfig, AWordForAnotherChipMeansSomethingElse) {
    for (const Chip writtenFor : kAllChips) {
        for (const Chip readBy : kAllChips) {
            if (writtenFor == readBy) {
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

TEST(ChipConfig, RefusesWhatALayoutCannotSay) {
    EXPECT_FALSE(PackConfig(Chip::Q5, {100, Modulation::Manchester, 2, false}));
    EXPECT_FALSE(PackConfig(Chip::Q5, {64, Modulation::Fsk2, 2, false}));
    EXPECT_FALSE(PackConfig(Chip::T5557, {48, Modulation::Manchester, 2, false}));
    EXPECT_FALSE(PackConfig(Chip::T5557, {64, Modulation::Manchester, 8, false}));

    EXPECT_FALSE(UnpackConfig(Chip::T5557, 0x1F << 12));                    // modulation code 31
    EXPECT_FALSE(UnpackConfig(Chip::T5554, 0x11 << 13));                    // modulation code 17
    EXPECT_FALSE(UnpackConfig(Chip::T5551, 0b11 << 14));                    // stage 1 = 11
    EXPECT_FALSE(UnpackConfig(Chip::T5551, (0b01 << 14) | (0b001 << 11)));  // Manchester + PSK1
}

}  // namespace
}  // namespace velmora::sim
