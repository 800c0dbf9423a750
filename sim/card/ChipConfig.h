#pragma once

// Block 0 of a T5557-family card: how each base chip lays out its configuration word.
//
// Bit numbers below count the 32-bit block value, bit 31 being the first bit the chip sends.
// Bits not named in a layout are ignored by that chip.
//
// T5557 (after the chip's public datasheet, basic mode):
//   rate [20:18]  code 0..7 = RF/8, 16, 32, 40, 50, 64, 100, 128
//   modulation [16:12]  0 direct, 1 PSK1, 2 PSK2, 3 PSK3, 4 FSK1, 5 FSK2, 6 FSK1a, 7 FSK2a,
//                       8 Manchester, 16 biphase; other codes are not a modulation
//   max block [7:5], password mode [4]
//   e.g. 0x00148040 = RF/64 Manchester blocks 1..2, 0x00107060 = RF/50 FSK2a blocks 1..3.
//
// The three older chips are our model only: layouts made up to be plausible and distinct from
// each other, so that a word written for one chip and read by another ends up meaning something
// else. They make no claim to match real parts bit for bit.
//
// T5551 (model):
//   rate [19:17]  same rate codes as T5557
//   modulation in two stages: stage 1 [15:14] 01 Manchester, 10 biphase (stage 2 then 000);
//                             stage 1 00 -> stage 2 [13:11] 0 direct, 1 PSK1, 2 PSK2, 3 PSK3,
//                             4 FSK1, 5 FSK2, 6 FSK1a, 7 FSK2a; any other mix is not a modulation
//   max block [27:25], password mode [28]
//
// T5554 (model):
//   rate [23:21]  same rate codes as T5557
//   modulation [17:13]  same codes as T5557
//   max block [10:8], password mode [24]
//
// Q5 (model):
//   rate [17:13]  n -> RF/(2n+2), so RF/2 .. RF/64 in steps of 2
//   modulation [11:9]  0 Manchester, 1 PSK1, 2 PSK2, 3 PSK3, 4 FSK1a, 5 FSK2a, 6 biphase, 7 direct
//   max block [3:1], password mode [31]
//
// Each password bit lies where no other chip's configuration without a password sets a bit, so a
// word written for the wrong chip never locks the operator out of a card that had no password.

#include <cstdint>
#include <optional>
#include <string>

#include "CardTypes.h"

namespace velmora::sim {

enum class Modulation : std::uint8_t {
    Direct,
    Manchester,
    Biphase,
    Fsk1,
    Fsk2,
    Fsk1a,
    Fsk2a,
    Psk1,
    Psk2,
    Psk3,
};

// What a chip makes of its block 0.
struct CardConfig {
    int dataRate = 32;  // RF cycles per data bit (RF/n)
    Modulation modulation = Modulation::Manchester;
    int maxBlock = 0;  // the cyclic answer is blocks 1..maxBlock; 0 sends block 0 itself
    bool passwordMode = false;

    friend bool operator==(const CardConfig&, const CardConfig&) = default;
};

// The word `chip` needs for `config`; nullopt when its layout cannot say it (a rate or
// modulation it does not have, or maxBlock outside 0..7).
std::optional<std::uint32_t> PackConfig(Chip chip, const CardConfig& config);
// What `chip` makes of `block0`; nullopt when a field holds a code the chip does not know.
std::optional<CardConfig> UnpackConfig(Chip chip, std::uint32_t block0);

// The configuration the reader programs for a family.
CardConfig FamilyConfig(Family family, bool passwordMode = false);
// The configuration of a blank as it leaves the factory: RF/32 Manchester, all 7 data blocks.
CardConfig BlankConfig(bool passwordMode);

std::string ModulationName(Modulation modulation);
// e.g. "RF/64 Manchester, blocks 1..2, password mode"
std::string Describe(const CardConfig& config);

}  // namespace velmora::sim
