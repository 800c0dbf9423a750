#include "CardTypeFormat.h"

#include "CodePayload.h"
#include "Codes.h"

namespace velmora {
namespace {

using transponder::Format;

struct CardTypeFormat {
    TCardType type;
    Format format;
};

constexpr CardTypeFormat kPairs[] = {{ctEM4100, Format::EmMarine},
                                     {ctHID26, Format::Hid26},
                                     {ctHID34, Format::Hid34},
                                     {ctHID37, Format::Hid37},
                                     {ctMotorola, Format::Motorola}};

}  // namespace

std::optional<Format> FormatOf(TCardType type) {
    for (const auto& pair : kPairs) {
        if (pair.type == type) {
            return pair.format;
        }
    }
    return std::nullopt;
}

TCardType CardTypeOf(Format format) {
    for (const auto& pair : kPairs) {
        if (pair.format == format) {
            return pair.type;
        }
    }
    return ctNone;
}

std::vector<TCardType> CardTypesFor(std::uint8_t capabilities) {
    std::vector<TCardType> types;
    for (const auto format : transponder::kAllFormats) {
        const auto commands = protocol::CommandsOf(transponder::FamilyOf(format));
        if ((capabilities & protocol::CapabilityBits(commands)) != 0) {
            types.push_back(CardTypeOf(format));
        }
    }
    return types;
}

}  // namespace velmora
