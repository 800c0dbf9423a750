#pragma once

#include <cstdint>

namespace velmora {

using TCardType = std::uint8_t;

inline constexpr TCardType ctNone = 0;
inline constexpr TCardType ctEM4100 = 1;
inline constexpr TCardType ctHID26 = 2;
inline constexpr TCardType ctHID34 = 3;
inline constexpr TCardType ctHID37 = 4;
inline constexpr TCardType ctMotorola = 5;

inline constexpr TCardType kFirstCardType = ctEM4100;
inline constexpr TCardType kLastCardType = ctMotorola;

constexpr bool IsCardType(int value) {
    return value >= kFirstCardType && value <= kLastCardType;
}

// Texts the operator sees in the card-type selector.
constexpr const char* CardTypeCaption(TCardType type) {
    switch (type) {
        case ctEM4100:
            return "EM-Marin";
        case ctHID26:
            return "HID 26";
        case ctHID34:
            return "HID 34";
        case ctHID37:
            return "HID 37";
        case ctMotorola:
            return "Motorolla";
        default:
            return "";
    }
}

}  // namespace velmora
