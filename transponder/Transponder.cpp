#include "Transponder.h"

#include <stdexcept>

#include <algorithm>
#include <cstdio>

namespace velmora::transponder {

Transponder::Transponder(Chip chip, const Blocks& blocks, const LockBits& locked, bool factoryCoded)
    : chip_(chip), blocks_(blocks), locked_(locked), factoryCoded_(factoryCoded) {}

std::optional<CardConfig> Transponder::Configuration() const {
    return UnpackConfig(chip_, blocks_[0]);
}

bool Transponder::InPasswordMode() const {
    const auto config = Configuration();
    return config && config->passwordMode;
}

BitStream Transponder::Answer() const {
    const auto config = Configuration();
    if (!config) {
        return {};
    }
    const int first = config->maxBlock == 0 ? 0 : 1;
    BitStream answer;
    for (int block = first; block <= config->maxBlock; ++block) {
        const BitStream bits = ToBits(blocks_[static_cast<std::size_t>(block)], 32);
        answer.insert(answer.end(), bits.begin(), bits.end());
    }
    return answer;
}

Transponder::WriteOutcome Transponder::WriteBlock(int index, std::uint32_t data, bool lock,
                                                  std::optional<std::uint32_t> password) {
    if (InPasswordMode() && password != blocks_[kPasswordBlock]) {
        return WriteOutcome::PasswordRejected;
    }
    const auto slot = static_cast<std::size_t>(index);
    if (locked_.at(slot)) {
        return WriteOutcome::Locked;
    }
    blocks_[slot] = data;
    locked_[slot] = lock;
    return WriteOutcome::Programmed;
}

Transponder MakeBlank(Chip chip, std::optional<std::uint32_t> password) {
    Transponder::Blocks blocks{};
    // Every layout can express the factory configuration.
    blocks[0] = PackConfig(chip, BlankConfig(password.has_value())).value();
    blocks[Transponder::kPasswordBlock] = password.value_or(0);
    return Transponder(chip, blocks);
}

Transponder MakeProgrammed(Chip chip, Format format, const CardCode& code, bool passwordMode,
                           int dataRate) {
    Transponder::Blocks blocks{};
    auto config = FamilyConfig(FamilyOf(format), passwordMode);
    if (dataRate != 0) {
        config.dataRate = dataRate;
    }
    const auto word = PackConfig(chip, config);
    if (!word) {
        throw std::invalid_argument("the chip has no word for that data rate");
    }
    blocks[0] = *word;
    const auto frame = FrameBlocks(format, code);
    std::copy(frame.begin(), frame.end(), blocks.begin() + 1);
    return Transponder(chip, blocks);
}

Transponder MakeCoded(Format format, CardCode code, int dataRate) {
    constexpr Chip kChip = Chip::T5557;
    const Transponder programmed = MakeProgrammed(kChip, format, code, false, dataRate);
    Transponder::Blocks blocks{};
    for (int block = 0; block < Transponder::kBlockCount; ++block) {
        blocks[static_cast<std::size_t>(block)] = programmed.Block(block);
    }
    Transponder::LockBits locked{};
    locked.fill(true);
    return Transponder(kChip, blocks, locked, true);
}

std::string DumpBlocks(const Transponder& card) {
    std::string text = "Chip " + std::string(ChipName(card.BaseChip()));
    if (card.IsFactoryCoded()) {
        text += " (factory-coded, read-only)";
    }
    const auto config = card.Configuration();
    text +=
        ": " +
        (config ? Describe(card.BaseChip(), *config) : std::string("configuration unreadable")) +
        "\n";
    for (int block = 0; block < Transponder::kBlockCount; ++block) {
        char line[32];
        std::snprintf(line, sizeof line, "B%d %08X %c\n", block,
                      static_cast<unsigned>(card.Block(block)), card.IsLocked(block) ? 'L' : '-');
        text += line;
    }
    return text;
}

}  // namespace velmora::transponder
