#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "CardModel.h"

namespace velmora::sim::chameleon {

// The time the Chameleon Ultra's firmware (v2.2.0) takes on the card, from its source
// (lurenta232/devices/CHAMELEON-ULTRA.md, "Time on the card", gives file and line).

// After the field comes on, before the first command.
inline constexpr std::chrono::microseconds kFieldOnDelay{1'000};
// After a write command (the chip programs within it) and after the reset command.
inline constexpr std::chrono::microseconds kAfterWrite{6'000};
inline constexpr std::chrono::microseconds kAfterReset{1'000};

// One T5577 command on the air: the start gap, then per bit the field on for its value and the
// write gap. A write: opcode, the password if any, the lock bit, the word, the address.
std::chrono::microseconds WriteCommandTime(int block, std::uint32_t word,
                                           std::optional<std::uint32_t> password);
// The reset command: the start gap and the opcode 00.
std::chrono::microseconds ResetCommandTime();

// The raw block write (LF_T55XX_WRITE): field on, its delay, the write command and the wait after
// it, the reset command and the wait after that.
std::chrono::microseconds RawBlockWriteTime(int block, std::uint32_t word,
                                            std::optional<std::uint32_t> password);

// A scan's decoders take the first frame whole in the card's stream: from a random start, on
// average half a frame to its start, then the frame.
std::chrono::microseconds MeanScanTime(transponder::Family family);

}  // namespace velmora::sim::chameleon
