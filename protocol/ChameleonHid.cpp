#include "ChameleonHid.h"

namespace velmora::protocol::chameleon {
namespace {

using transponder::CardCode;
using transponder::CardReading;
using transponder::Format;

// The 35 bits between the parities of a 37-bit frame, as this program splits them.
std::uint64_t Field37(const CardCode& code) {
    return (std::uint64_t{code.facility1 & 0x07U} << 32) | (std::uint64_t{code.facility2} << 24) |
           (std::uint64_t{code.facility3} << 16) | code.number;
}

CardCode FromField37(std::uint64_t field) {
    return {static_cast<std::uint8_t>((field >> 32) & 0x07), static_cast<std::uint8_t>(field >> 24),
            static_cast<std::uint8_t>(field >> 16), static_cast<std::uint16_t>(field)};
}

}  // namespace

std::array<std::uint8_t, kHidIdSize> PackHidId(const HidId& id) {
    return {id.format,
            static_cast<std::uint8_t>(id.facility >> 24),
            static_cast<std::uint8_t>(id.facility >> 16),
            static_cast<std::uint8_t>(id.facility >> 8),
            static_cast<std::uint8_t>(id.facility),
            static_cast<std::uint8_t>(id.number >> 32),
            static_cast<std::uint8_t>(id.number >> 24),
            static_cast<std::uint8_t>(id.number >> 16),
            static_cast<std::uint8_t>(id.number >> 8),
            static_cast<std::uint8_t>(id.number),
            id.issueLevel,
            static_cast<std::uint8_t>(id.oem >> 8),
            static_cast<std::uint8_t>(id.oem)};
}

std::optional<HidId> UnpackHidId(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHidIdSize) {
        return std::nullopt;
    }
    const auto big = [&](std::size_t at, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = (value << 8) | bytes[at + i];
        }
        return value;
    };
    return HidId{bytes[0], static_cast<std::uint32_t>(big(1, 4)), big(5, 5), bytes[10],
                 static_cast<std::uint16_t>(big(11, 2))};
}

std::optional<HidId> HidIdFor(Format format, const CardCode& code) {
    switch (format) {
        case Format::Hid26:
            return HidId{kHidH10301, code.facility3, code.number};
        case Format::Hid34:
            return HidId{kHidH10306, (std::uint32_t{code.facility2} << 8) | code.facility3,
                         code.number};
        case Format::Hid37: {
            const auto field = Field37(code);
            return HidId{kHidH10304, static_cast<std::uint32_t>(field >> 19), field & 0x7FFFF};
        }
        default:
            return std::nullopt;
    }
}

std::optional<CardReading> CardFromHidId(const HidId& id) {
    switch (id.format) {
        case kHidH10301:
            if (id.facility > 0xFF || id.number > 0xFFFF) {
                return std::nullopt;
            }
            return CardReading{Format::Hid26,
                               {0, 0, static_cast<std::uint8_t>(id.facility),
                                static_cast<std::uint16_t>(id.number)}};
        case kHidH10306:
            if (id.facility > 0xFFFF || id.number > 0xFFFF) {
                return std::nullopt;
            }
            return CardReading{
                Format::Hid34,
                {0, static_cast<std::uint8_t>(id.facility >> 8),
                 static_cast<std::uint8_t>(id.facility), static_cast<std::uint16_t>(id.number)}};
        case kHidH10304:
            if (id.facility > 0xFFFF || id.number > 0x7FFFF) {
                return std::nullopt;
            }
            return CardReading{Format::Hid37,
                               FromField37((std::uint64_t{id.facility} << 19) | id.number)};
        default:
            return std::nullopt;
    }
}

}  // namespace velmora::protocol::chameleon
