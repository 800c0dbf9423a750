#include "ChameleonWiegand.h"

#include <array>
#include <bit>

namespace velmora::sim {
namespace {

namespace cu = protocol::chameleon;
using transponder::WiegandFrame;

constexpr std::uint8_t kN10002 = 17;
constexpr std::uint8_t kP10004 = 28;
constexpr std::uint8_t kActProx = 42;

bool Bit(std::uint64_t bits, int at) {
    return ((bits >> at) & 1U) != 0;
}

// Parity bit that makes the ones of `field` even (or odd) in number.
bool EvenParity(std::uint64_t field) {
    return (std::popcount(field) & 1) != 0;
}
bool OddParity(std::uint64_t field) {
    return (std::popcount(field) & 1) == 0;
}

// A layout whose data sit between a leading even and a trailing odd parity bit, each over
// `half` bits next to it: what H10301, H10306, N10002, H10302 and H10304 share.
struct Parities {
    int length;
    int half;
    bool Pass(std::uint64_t bits) const {
        const auto mask = (std::uint64_t{1} << half) - 1;
        return Bit(bits, length - 1) == EvenParity((bits >> (length - 1 - half)) & mask) &&
               Bit(bits, 0) == OddParity((bits >> 1) & mask);
    }
    std::uint64_t Close(std::uint64_t data) const {
        const auto mask = (std::uint64_t{1} << half) - 1;
        auto bits = data << 1;
        if (EvenParity((bits >> (length - 1 - half)) & mask)) {
            bits |= std::uint64_t{1} << (length - 1);
        }
        if (OddParity((bits >> 1) & mask)) {
            bits |= 1U;
        }
        return bits;
    }
};

constexpr Parities k26{26, 12};
constexpr Parities k34{34, 16};
constexpr Parities k37{37, 18};

// H10320: a leading 1, eight BCD digits, four parity bits over the digits' bit columns.
bool H10320ParitiesPass(std::uint64_t bits) {
    const auto digits = bits >> 4;
    return Bit(bits, 3) == EvenParity(digits & 0x88888888) &&
           Bit(bits, 2) == OddParity(digits & 0x44444444) &&
           Bit(bits, 1) == EvenParity(digits & 0x22222222) &&
           Bit(bits, 0) == EvenParity(digits & 0x11111111);
}

std::optional<cu::HidId> UnpackH10320(std::uint64_t bits) {
    if (!Bit(bits, 36) || !H10320ParitiesPass(bits)) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (int digit = 7; digit >= 0; --digit) {
        const auto value = (bits >> (4 + 4 * digit)) & 0xF;
        if (value > 9) {
            return std::nullopt;
        }
        number = number * 10 + value;
    }
    return cu::HidId{cu::kHidH10320, 0, number};
}

std::uint64_t PackH10320(std::uint64_t number) {
    std::uint64_t bits = 1;
    std::uint64_t scale = 10'000'000;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 4) | ((number / scale) % 10);
        scale /= 10;
    }
    bits <<= 4;
    const auto digits = bits >> 4;
    bits |=
        (EvenParity(digits & 0x88888888) ? 8U : 0U) | (OddParity(digits & 0x44444444) ? 4U : 0U) |
        (EvenParity(digits & 0x22222222) ? 2U : 0U) | (EvenParity(digits & 0x11111111) ? 1U : 0U);
    return bits;
}

struct Layout {
    std::uint8_t format;
    int length;
    std::optional<cu::HidId> (*unpack)(std::uint64_t bits);
    std::optional<std::uint64_t> (*pack)(const cu::HidId& id);
};

// In the firmware's table order, which decides what a scan without a hint settles on.
const std::array<Layout, 7> kLayouts{{
    {cu::kHidH10301, 26,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         if (!k26.Pass(bits)) {
             return std::nullopt;
         }
         return cu::HidId{cu::kHidH10301, static_cast<std::uint32_t>((bits >> 17) & 0xFF),
                          (bits >> 1) & 0xFFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return k26.Close(((std::uint64_t{id.facility} & 0xFF) << 16) | (id.number & 0xFFFF));
     }},
    {cu::kHidH10306, 34,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         if (!k34.Pass(bits)) {
             return std::nullopt;
         }
         return cu::HidId{cu::kHidH10306, static_cast<std::uint32_t>((bits >> 17) & 0xFFFF),
                          (bits >> 1) & 0xFFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return k34.Close(((std::uint64_t{id.facility} & 0xFFFF) << 16) | (id.number & 0xFFFF));
     }},
    {kN10002, 34,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         if (!k34.Pass(bits)) {
             return std::nullopt;
         }
         return cu::HidId{kN10002, static_cast<std::uint32_t>((bits >> 17) & 0xFFFF),
                          (bits >> 1) & 0xFFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return k34.Close(((std::uint64_t{id.facility} & 0xFFFF) << 16) | (id.number & 0xFFFF));
     }},
    {cu::kHidH10320, 37, UnpackH10320,
     [](const cu::HidId& id) -> std::optional<std::uint64_t> { return PackH10320(id.number); }},
    {cu::kHidH10302, 37,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         if (!k37.Pass(bits)) {
             return std::nullopt;
         }
         return cu::HidId{cu::kHidH10302, 0, (bits >> 1) & 0x7FFFFFFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return k37.Close(id.number & 0x7FFFFFFFF);
     }},
    {cu::kHidH10304, 37,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         if (!k37.Pass(bits)) {
             return std::nullopt;
         }
         return cu::HidId{cu::kHidH10304, static_cast<std::uint32_t>((bits >> 20) & 0xFFFF),
                          (bits >> 1) & 0x7FFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return k37.Close(((std::uint64_t{id.facility} & 0xFFFF) << 19) | (id.number & 0x7FFFF));
     }},
    // No parity at all: the firmware takes any 37-bit frame the layouts before it refused.
    {kP10004, 37,
     [](std::uint64_t bits) -> std::optional<cu::HidId> {
         return cu::HidId{kP10004, static_cast<std::uint32_t>((bits >> 23) & 0x1FFF),
                          (bits >> 5) & 0x3FFFF};
     },
     [](const cu::HidId& id) -> std::optional<std::uint64_t> {
         return (((std::uint64_t{id.facility} & 0x1FFF) << 18) | (id.number & 0x3FFFF)) << 5;
     }},
}};

}  // namespace

std::optional<cu::HidId> UnpackWiegand(const WiegandFrame& frame, std::uint8_t hint) {
    for (const auto& layout : kLayouts) {
        if (layout.length != frame.length || (hint != cu::kHidAnyFormat && hint != layout.format)) {
            continue;
        }
        if (const auto id = layout.unpack(frame.bits)) {
            return id;
        }
    }
    return std::nullopt;
}

std::optional<WiegandFrame> PackWiegand(const cu::HidId& id) {
    for (const auto& layout : kLayouts) {
        if (layout.format == id.format) {
            return WiegandFrame{layout.length, *layout.pack(id)};
        }
    }
    return std::nullopt;
}

bool FirmwareKnowsLayout(std::uint8_t format, bool withActProx) {
    return (format >= 1 && format <= 30) || (withActProx && format == kActProx);
}

}  // namespace velmora::sim
