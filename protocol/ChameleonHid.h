#pragma once

// The Chameleon Ultra's 13-byte HID Prox ID (what its HID scan answers and its HID clone command
// takes) and the card model's formats. lurenta232/devices/CHAMELEON-ULTRA.md says where the layout
// and the format codes come from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "CardModel.h"

namespace velmora::protocol::chameleon {

// The device's Wiegand format codes for the layouts this program issues, and the other 37-bit
// layouts its scan may settle on when it is given no hint.
inline constexpr std::uint8_t kHidH10301 = 1;   // 26 bits: 8-bit facility, 16-bit number
inline constexpr std::uint8_t kHidH10306 = 16;  // 34 bits: 16-bit facility, 16-bit number
inline constexpr std::uint8_t kHidH10320 = 25;  // 37 bits, BCD
inline constexpr std::uint8_t kHidH10302 = 26;  // 37 bits: one 35-bit number, no facility
inline constexpr std::uint8_t kHidH10304 = 27;  // 37 bits: 16-bit facility, 19-bit number
inline constexpr std::uint8_t kHidMdi37 = 30;
// No hint: the scan decides the layout by itself.
inline constexpr std::uint8_t kHidAnyFormat = 0;

inline constexpr std::size_t kHidIdSize = 13;

// Format, facility (32 bits), card number (40 bits), issue level, OEM code; big-endian.
struct HidId {
    std::uint8_t format = 0;
    std::uint32_t facility = 0;
    std::uint64_t number = 0;
    std::uint8_t issueLevel = 0;
    std::uint16_t oem = 0;

    friend bool operator==(const HidId&, const HidId&) = default;
};

std::array<std::uint8_t, kHidIdSize> PackHidId(const HidId& id);
// nullopt when fewer than kHidIdSize bytes came.
std::optional<HidId> UnpackHidId(std::span<const std::uint8_t> bytes);

constexpr bool Is37BitLayout(std::uint8_t format) {
    return format >= kHidH10320 && format <= kHidMdi37;
}

// The ID that writes (and reads back as) `code` in one of the HID formats; nullopt for the others.
// The 37-bit format goes out as H10304: its 16 + 19 bits are the same 35 bits this program splits
// as a 19-bit facility and a 16-bit number.
std::optional<HidId> HidIdFor(transponder::Format format, const transponder::CardCode& code);

// The card an ID names, for the three layouts this program issues (H10301, H10306, H10304);
// nullopt for every other layout and for values that do not fit it. A 37-bit card read without
// the H10304 hint may come back in another 37-bit layout: ask again with the hint.
std::optional<transponder::CardReading> CardFromHidId(const HidId& id);

}  // namespace velmora::protocol::chameleon
