#pragma once

// The reader firmware's operations on the card in its field, as the virtual reader-writer runs
// them: write step 1 ("create"), write step 2 (the code) and the read command.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "CardModel.h"
#include "CodePayload.h"
#include "Codes.h"
#include "Encodings.h"
#include "Transponder.h"

namespace velmora::sim {

// The reader speaks of the card in the card model's own terms.
using namespace velmora::transponder;

// The reader's answers, named as the card model speaks of them.
inline constexpr std::uint8_t kStatusReadOk = protocol::kStatusOk;
using protocol::kStatusWriteOk;
inline constexpr std::uint8_t kNackBadPayload = protocol::kNackParameters;
inline constexpr std::uint8_t kNackLocked = protocol::kNackHardware;
using protocol::kMotorolaTag;
using protocol::kNackNoCard;
using protocol::kNackPassword;

using protocol::kFlagChipShift;
using protocol::kFlagHasPassword;
using protocol::kFlagLock;

constexpr std::uint8_t MakeFlag(Chip chip, bool hasPassword = false, bool lock = false) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(chip) << kFlagChipShift) |
                                     (hasPassword ? kFlagHasPassword : 0U) |
                                     (lock ? kFlagLock : 0U));
}

using protocol::FlagChip;

// RF timing. At 125 kHz one field cycle lasts exactly 8 us.
inline constexpr std::chrono::microseconds kFieldCycle{8};
// EEPROM programming time of one block.
inline constexpr std::chrono::microseconds kProgrammingTime{5600};
// Write command bits, in field cycles: a start gap, then per bit a write gap plus the field-on
// time that tells a 0 from a 1.
inline constexpr int kStartGapCycles = 30;
inline constexpr int kWriteGapCycles = 10;
inline constexpr int kZeroBitCycles = 24;
inline constexpr int kOneBitCycles = 56;
// Before a write step the reader listens for a card loading the field.
inline constexpr std::chrono::microseconds kCardDetectTime{20'000};
// A read takes as many frames of the card's answer; fewer would not let it confirm a frame.
inline constexpr int kFramesPerRead = 2;

// How long the reader listens for a family's answer: kFramesPerRead frames at its data rate
// (e.g. EM-Marine: 2 x 64 bits x 64 cycles x 8 us = 65.5 ms).
std::chrono::microseconds ReadListenTime(Family family);
// Air time of one block-write command plus programming.
std::chrono::microseconds BlockWriteTime(int block, std::uint32_t data, bool lock,
                                         bool withPassword, std::uint32_t password);

// What one reader operation on the card gives back.
struct ReaderResult {
    std::uint8_t status = 0;               // kStatusReadOk, kStatusWriteOk, or a NACK code 1..7
    std::vector<std::uint8_t> data;        // response bytes (reads only)
    std::chrono::microseconds airTime{0};  // how long the operation takes on real hardware
};

// Write step 1: programs block 0 with the family's configuration in the layout of the chip the
// flag names (a flag naming no chip gets an all-zero word, which no chip reads as a family).
// The card cannot tell a wrong layout, so the step succeeds and the card just will not read back.
//
// Password (flag bit 0): the reader sends readerPassword with each block. A card in password
// mode rejects writes without it or with a wrong one (NACK7); a card without a password ignores
// it. Neither step adds or removes protection: the configuration written keeps password mode
// only on a card that had it.
//
// card == nullptr: NACK6.
ReaderResult PrepareBlank(Transponder* card, Family family, std::uint8_t flag,
                          std::uint32_t readerPassword);

// Write step 2. Payload by family:
//   EmMarine: F1 F2 F3 NumHi NumLo Flag
//   Hid:      Len F1 F2 F3 NumHi NumLo Flag   (Len = 26, 34 or 37)
//   Motorola: 0x1B F1 F2 F3 NumHi NumLo Flag
// A payload of another length, HID length or Motorola prefix is NACK3, before the reader touches
// the field. Writes the frame's data blocks, then block 0 again (so the configuration always
// matches the frame just written). With flag bit 2 every block written is locked, block 0 last.
// A locked block stops the step with NACK5, keeping what was written before it.
ReaderResult WriteCode(Transponder* card, Family family, const std::vector<std::uint8_t>& payload,
                       std::uint32_t readerPassword);

// Read command. Status 0 with data:
//   EmMarine: F1 F2 F3 NumHi NumLo
//   Hid:      Len F1 F2 F3 NumHi NumLo
//   Motorola: F1 F2 F3 NumHi NumLo
// Anything that does not decode under the family (no card, another rate or modulation, an
// unreadable configuration, no frame with good parities) is NACK6: a reader cannot tell those
// from an empty field.
ReaderResult ReadCode(const Transponder* card, Family family);

}  // namespace velmora::sim
