#pragma once

// The Flipper Zero's protocol records for the cards this program issues: what its rfid command
// takes to write a card and prints when it reads one (lurenta232/devices/FLIPPER-ZERO.md,
// "Records"). Both ends of the line use them: the device library to talk to the device, and the
// tests to check what the emulated device did.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CardModel.h"

namespace velmora::protocol::flipper {

// A protocol's name as the firmware's protocol table spells it, and its data bytes.
struct Record {
    std::string protocol;
    std::vector<std::uint8_t> data;

    friend bool operator==(const Record&, const Record&) = default;
};

inline constexpr char kEm4100[] = "EM4100";
inline constexpr char kEm4100Rf32[] = "EM4100/32";
inline constexpr char kEm4100Rf16[] = "EM4100/16";
inline constexpr char kH10301[] = "H10301";
inline constexpr char kHidProx[] = "HIDProx";
inline constexpr char kIndala26[] = "Indala26";

// The highest Motorola facility an Indala26 record carries: the record has no room for frame bit
// 60, where the facility's 10th bit (512) goes.
inline constexpr unsigned kIndala26MaxFacility = 511;

// The record the device writes for a card of ours: EM-Marine as EM4100, HID 26 as H10301, HID 34
// and 37 as HIDProx, Motorola as Indala26. nullopt when the record has no room for the code (a
// Motorola facility above kIndala26MaxFacility).
std::optional<Record> RecordFor(transponder::Format format, const transponder::CardCode& code);

// Which card of ours a record read from a card is; nullopt for any other protocol, and for data no
// format of ours carries (a HID layout of another length, a Motorola frame whose parities fail).
// A HID 26 card read as HIDProx is one too: the device names its 26-bit cards H10301 only when
// that decoder wins.
std::optional<transponder::CardReading> ReadingOf(const Record& record);

// Indala26's 4 data bytes, first bit on air first, are bits 33..59 and 62..63 of the 64-bit
// frame, then 3 zero bits. nullopt for a frame with bit 60 or 61 set, which the record cannot
// carry.
std::optional<std::uint32_t> Indala26Data(std::uint64_t frame);
// The frame an Indala26 record stands for: its preamble, its data bits, and bits 60 and 61 zero.
// The 3 bits after the data are not looked at (the firmware's decoder never writes them).
std::uint64_t Indala26Frame(std::uint32_t data);

// HIDProx's 6 data bytes are the HID card's 44-bit word, first bit on air first, then 4 zero bits.
std::vector<std::uint8_t> HidProxData(std::uint64_t word);
std::optional<std::uint64_t> HidProxWord(std::span<const std::uint8_t> data);

// The data bytes as the firmware's command line prints and takes them: two upper-case hex digits
// each, nothing between them.
std::string HexText(std::span<const std::uint8_t> bytes);
// nullopt for an odd count or anything but hex digits.
std::optional<std::vector<std::uint8_t>> ParseHexText(const std::string& text);

}  // namespace velmora::protocol::flipper
