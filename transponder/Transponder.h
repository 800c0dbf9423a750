#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "CardModel.h"
#include "ChipConfig.h"
#include "Encodings.h"

namespace velmora::transponder {

// A T5557-family card lying in the reader's field: eight 32-bit blocks (0 = configuration,
// 1..7 data, 7 = password while password mode is on) and a lock bit per block. It is a plain
// value: copy it to keep a card as it was.
class Transponder {
  public:
    static constexpr int kBlockCount = 8;
    static constexpr int kPasswordBlock = 7;

    using Blocks = std::array<std::uint32_t, kBlockCount>;
    using LockBits = std::array<bool, kBlockCount>;

    enum class WriteOutcome : std::uint8_t { Programmed, PasswordRejected, Locked };

    explicit Transponder(Chip chip, const Blocks& blocks = {}, const LockBits& locked = {},
                         bool factoryCoded = false);

    Chip BaseChip() const { return chip_; }
    std::uint32_t Block(int index) const { return blocks_.at(static_cast<std::size_t>(index)); }
    bool IsLocked(int index) const { return locked_.at(static_cast<std::size_t>(index)); }
    bool IsFactoryCoded() const { return factoryCoded_; }

    // Block 0 as this card's own chip reads it; nullopt when the word means nothing to it.
    std::optional<CardConfig> Configuration() const;
    // Only a configuration the chip can read puts it in password mode (see ChipConfig.h).
    bool InPasswordMode() const;

    // What the card sends over and over in regular-read mode (blocks 1..max block, or block 0
    // when max block is 0); empty when its configuration is unreadable.
    BitStream Answer() const;

    // One block-write command as the chip handles it. `password` is what the reader sent with
    // it (nullopt: a plain write). In password mode the password must match block 7; out of it
    // the chip ignores the password. The password is checked before the lock bit, because the
    // chip drops a command with a wrong password before it looks at the block. A lock bit once
    // set stays set.
    WriteOutcome WriteBlock(int index, std::uint32_t data, bool lock,
                            std::optional<std::uint32_t> password);

  private:
    Chip chip_;
    Blocks blocks_;
    LockBits locked_;
    bool factoryCoded_;
};

// An unprogrammed blank: factory configuration (RF/32 Manchester, blocks 1..7) in the chip's own
// layout, data blocks zero. With a password it is in password mode and block 7 holds it.
Transponder MakeBlank(Chip chip, std::optional<std::uint32_t> password = std::nullopt);

// A card of `chip` as the reader-writer leaves it after writing `code` in `format`: block 0 for the
// format's family (password mode as asked), the frame in the blocks after it, nothing locked.
// `dataRate`: the card answers at that rate instead of the one the reader programs (an EM card
// at RF/32, say); 0 for the reader's.
Transponder MakeProgrammed(Chip chip, Format format, const CardCode& code,
                           bool passwordMode = false, int dataRate = 0);

// A factory-coded, read-only card of `format`: it answers like a programmed T5557 and every
// block is locked, so any write fails.
Transponder MakeCoded(Format format, CardCode code, int dataRate = 0);

// One line with the chip and what it makes of block 0 in its own terms (a Q5 set to FSK2 with
// inverted output shows "FSK2 inverted (FSK2a)"), then one line per block, e.g. "B0 00148040 L"
// (L = locked, - = not).
std::string DumpBlocks(const Transponder& card);

}  // namespace velmora::transponder
