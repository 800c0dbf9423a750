#pragma once

// Bit-level frames of the three card families as the virtual reader-writer stores them on a
// T5557-family card and finds them again in the card's cyclic answer.
//
// Bit order everywhere: the first bit on air is the most significant bit of a frame value, and
// the first element of a BitStream.
//
// EM-Marine (64 bits, stored as-is; the chip itself Manchester-modulates at RF/64):
//   9 header ones, then 10 rows of 4 data bits each followed by an even row parity bit, then 4
//   even column parity bits and a stop bit 0. The 40 data bits are F1 F2 F3 NumHi NumLo.
//
// HID (Wiegand 26/34/37, 96 bits, FSK2a RF/50), laid out as HID Prox cards and their T5557/T5577
// copies carry it, since that is the only layout real readers decode:
//   Wiegand frame:  26 = H10301: E, 8-bit facility (F3), 16-bit number, O.
//                   34 = H10306: E, 16-bit facility (F2:F3), 16-bit number, O.
//                   37: E, 19-bit facility (low 3 bits of F1 : F2 : F3), 16-bit number, O. This
//                   is the same 35-bit field H10304 splits as 16-bit facility + 19-bit number.
//                   E is even parity over the first half of the data bits, O odd parity over the
//                   last half (18 + 18 of 35 for 37 bits: the middle bit counts in both).
//   44-bit word (bit 43 first on air):
//     shorter than 37 bits: bit 37 is the header bit, a start bit 1 sits at the bit position
//                   equal to the length and the Wiegand bits fill the bits below it; all other
//                   bits are 0. H10301 facility 118, card 1603 is 20 06EC 0C86.
//     37 bits:      no header bit and no start bit: the Wiegand bits fill bits 36..0 and bits
//                   43..37 are 0. H10304 facility 666, cardholder 31337 is 10 29A0 F4D2.
//   A reader goes by the header bit: set, the highest 1 below it is the start bit and gives the
//   length; clear, the frame is a 37-bit one. So a 37-bit frame with a start bit would read as
//   36 bits, and a shorter one without the header as a 37-bit frame. Bits 43..38 belong to the
//   longer formats we never write; a word with any of them set is no card of ours.
//   On the card:    preamble 00011101, then the 44-bit word Manchester-coded (1 -> 10,
//                   0 -> 01) into 88 bits, in blocks 1..3: facility 118, card 1603 is
//                   1D555955 5569A9A5 55A59569. The preamble holds runs of three that Manchester
//                   data never has, so it cannot turn up inside the coded part.
//
// Motorola (64 bits, PSK1 RF/32 with the sub-carrier at RF/2), laid out as open reader tools
// decode the card (positions count from 0 = first bit on air):
//   bits 0..32   preamble 1010 followed by 28 zeros and a 1, i.e. the frame starts A0000000 and
//                bit 32 is set (Proxmark3, client/src/cmdlfmotorola.c, detectMotorola; the same
//                preamble as the 64-bit Indala frame in client/src/cmdlfindala.c);
//   facility     9 bits, most significant first, at 34 44 47 57 49 53 48 58 39;
//   card number  16 bits, most significant first, at 42 45 43 40 52 36 35 51 46 33 37 54 56 59
//                50 41 (both from cmdlfmotorola.c, demodMotorola);
//   bits 62..63  a two-bit field that tool calls the checksum and prints without checking it.
//   Pinned by the cards in Proxmark3's traces/README.md and the tool's own comments:
//   A0000000A0002021 = facility 258, card 2; A0000000E308C0C1 = facility 437, card 72.
// What no public source settles, and how we fill it (set out in lurenta232/PROTOCOL.md):
//   bit 60       the 10th facility bit (value 512). The tool's comment guesses bit 38 for it, but
//                the card 437/72 has bit 38 set, so 38 cannot be a facility bit. Bits 55, 60 and
//                61 are zero on both public cards; a public reader ignores them, so it reads a
//                facility of 512 or more as the facility less 512.
//   bit 38       odd parity over card number bits 0..11, the rule of the Indala 4041X layout
//                (cmdlfindala.c, getIndalaBits4041x); both public cards satisfy it.
//   bit 55       even parity over the 10 facility bits and card number bits 12..15, that
//                layout's other rule moved here, because Motorola uses its place (34) for the
//                facility; both public cards satisfy it.
//   bit 61       0; bits 62..63 01, as on both public cards (the Indala 26 checksum rule of
//                getIndalaBits gives 10 for the card 437/72, so it is not Motorola's).
//   Every single-bit error is caught: a facility or number bit by one of the parities, every
//   other bit by its fixed value. F1 and the high 6 bits of F2 have no place and are dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "BitStream.h"
#include "CardModel.h"

namespace velmora::transponder {

// The low `count` bits of value, most significant first.
BitStream ToBits(std::uint64_t value, int count);
// `count` (at most 64) bits of a cyclic stream starting at `first`, wrapping at its end.
std::uint64_t CyclicBits(const BitStream& stream, std::size_t first, int count);

// The part of `code` a card of `format` can carry; the rest reads back as zero.
CardCode Representable(Format format, const CardCode& code);

// ---- EM-Marine -------------------------------------------------------------------------------

inline constexpr int kEmMarineFrameBits = 64;

std::uint64_t EncodeEmMarine(const CardCode& code);
// Checks header, every row and column parity and the stop bit.
std::optional<CardCode> DecodeEmMarine(std::uint64_t frame);

// ---- Wiegand ---------------------------------------------------------------------------------

struct WiegandFrame {
    int length = 0;          // 26, 34 or 37
    std::uint64_t bits = 0;  // right-aligned; the first bit sent is bit length-1

    friend bool operator==(const WiegandFrame&, const WiegandFrame&) = default;
};

// 26, 34 or 37 for the HID formats, 0 for the others.
int WiegandLength(Format format);
std::optional<Format> HidFormatForLength(int length);

// Facility bits that do not fit the format are dropped. Throws std::invalid_argument for a
// format that is not a HID one.
WiegandFrame EncodeWiegand(Format format, const CardCode& code);
// Checks the length, that no bit is set above it, and both parities.
std::optional<CardCode> DecodeWiegand(const WiegandFrame& frame);

// ---- HID card frame --------------------------------------------------------------------------

inline constexpr int kHidFrameBits = 96;
inline constexpr std::uint8_t kHidPreamble = 0x1D;

inline constexpr int kHidWordBits = 44;

// The 44-bit word a HID card carries for a Wiegand frame (header and start bit for a length below
// 37). Throws std::invalid_argument for a length outside 1..37, which the word has no room for.
std::uint64_t HidWord(const WiegandFrame& wiegand);
// The Wiegand frame a 44-bit word carries, parities unchecked; nullopt for a word with bits
// 43..38 set, a header without a start bit, or a length that is not one of ours.
std::optional<WiegandFrame> WiegandOfHidWord(std::uint64_t word);

// The word Manchester-coded behind the preamble. Throws as HidWord does.
BitStream EncodeHidFrame(const WiegandFrame& wiegand);
// Takes exactly kHidFrameBits bits; checks preamble, Manchester pairs, the header and start bits
// and that the length is one of ours. The Wiegand parities are DecodeWiegand's business.
std::optional<WiegandFrame> DecodeHidFrame(const BitStream& frame);

// ---- Motorola --------------------------------------------------------------------------------

inline constexpr int kMotorolaFrameBits = 64;

std::uint64_t EncodeMotorola(const CardCode& code);
// Checks sync, spacers, tag and both parities.
std::optional<CardCode> DecodeMotorola(std::uint64_t frame);

// ---- On the card -----------------------------------------------------------------------------

// Frame length of a family on the card, in bits.
int FamilyFrameBits(Family family);

// The format's frame cut into data blocks 1..n (2 for EM-Marine and Motorola, 3 for HID).
std::vector<std::uint32_t> FrameBlocks(Format format, const CardCode& code);
// Any frame's bits cut into data blocks of 32, the first bit on air the top bit of block 1.
std::vector<std::uint32_t> FrameBlocks(const BitStream& bits);

struct HidCode {
    int length = 0;
    CardCode code;

    friend bool operator==(const HidCode&, const HidCode&) = default;
};

// Search a card's cyclic answer for a frame at any rotation. Like a reader, they accept a frame
// only when the frame right after it in the stream carries the same bits, so a stream whose
// period is not the frame length does not decode.
std::optional<CardCode> FindEmMarine(const BitStream& cyclic);
std::optional<HidCode> FindHid(const BitStream& cyclic);
// The Wiegand bits of a HID card's answer as they are, parities unchecked: what a reader that
// knows more layouts than ours decodes further.
std::optional<WiegandFrame> FindWiegand(const BitStream& cyclic);
std::optional<CardCode> FindMotorola(const BitStream& cyclic);

}  // namespace velmora::transponder
