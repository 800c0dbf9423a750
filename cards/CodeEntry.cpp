#include "CodeEntry.h"

#include <cstdio>

#include "NumberRules.h"

namespace velmora {
namespace {

constexpr char kBackspace = 8;

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

FieldSetup On(int maxLength, std::string text) {
    return {true, maxLength, std::move(text)};
}
FieldSetup Off(std::string text) {
    return {false, 2, std::move(text)};
}

// A hexadecimal field: disabled counts as 0; otherwise one or more hex digits and nothing else.
std::optional<std::uint8_t> ParseHexField(bool enabled, const std::string& text) {
    if (!enabled) {
        return 0;
    }
    if (text.empty() || text.front() == ' ' || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    const auto value = ParseInteger("$" + text);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value & 0xFF);
}

struct FacilityRange {
    // The decimal form's largest value: what the card model's format carries.
    std::uint32_t highest;
    // What the hexadecimal form tests: the fields it leaves open take two digits, so only a
    // one-digit field can go beyond the type's range.
    std::uint8_t highestF1;
    std::uint8_t highestF2;
    const char* warning;
};

std::optional<FacilityRange> FacilityRangeOf(TCardType type) {
    const auto format = FormatOf(type);
    if (!format) {
        return std::nullopt;
    }
    FacilityRange range{transponder::HighestFacility(*format), 0xFF, 0xFF,
                        "Неверное значение в поле Facility."};
    switch (*format) {
        case transponder::Format::Hid37:
            range.highestF1 = 0x07;
            range.warning = "Допустимый диапазон значений Facility от 00 00 00 до 07 FF FF.";
            break;
        case transponder::Format::Motorola:
            range.highestF2 = 0x03;
            range.warning = "Допустимый диапазон значений Facility от  00 00 до 03 FF.";
            break;
        default:
            break;
    }
    return range;
}

}  // namespace

CodePanelSetup CodePanelFor(TCardType selected, const TData& settings) {
    CodePanelSetup panel;
    panel.facilityCaption = settings.FacilityFormat() == kHexFacilityFormat ? "Facility-код (hex)"
                                                                            : "Facility-код (dec)";
    if (!IsCardType(selected)) {
        panel.f1 = Off("00");
        panel.f2 = Off("00");
        panel.f3 = Off("00");
        panel.number = FieldSetup{false, 5, "0"};
        panel.decimalEnabled = false;
        panel.decimalText = "0";
        return panel;
    }
    const unsigned f1 = settings.GetFacility(selected, 1);
    const unsigned f2 = settings.GetFacility(selected, 2);
    const unsigned f3 = settings.GetFacility(selected, 3);
    panel.decimalEnabled = true;
    panel.decimalText = std::to_string(f1 * 65536 + f2 * 256 + f3);
    panel.number = On(5, std::to_string(settings.GetNumber(selected)));
    panel.f3 = On(2, Hex(f3, 2));
    switch (selected) {
        case ctEM4100:
            panel.f1 = On(2, Hex(f1, 2));
            panel.f2 = On(2, Hex(f2, 2));
            break;
        case ctHID26:
            panel.f1 = Off("00");
            panel.f2 = Off("00");
            break;
        case ctHID34:
            panel.f1 = Off("00");
            panel.f2 = On(2, Hex(f2, 2));
            break;
        case ctHID37:
            panel.f1 = On(1, Hex(f1, 1));
            panel.f2 = On(2, Hex(f2, 2));
            break;
        default:  // ctMotorola
            panel.f1 = Off("00");
            panel.f2 = On(1, Hex(f2, 1));
            break;
    }
    return panel;
}

std::variant<CardCode, std::string> ValidateEntry(TCardType shown, std::uint8_t facilityFormat,
                                                  const EnteredTexts& texts) {
    const std::string badFacility = "Неверное значение в поле Facility.";
    CardCode code;
    std::optional<std::int32_t> decimal;
    if (facilityFormat == kHexFacilityFormat) {
        const auto f1 = ParseHexField(texts.f1Enabled, texts.f1);
        if (!f1) {
            return badFacility;
        }
        const auto f2 = ParseHexField(texts.f2Enabled, texts.f2);
        if (!f2) {
            return badFacility;
        }
        const auto f3 = ParseHexField(texts.f3Enabled, texts.f3);
        if (!f3) {
            return badFacility;
        }
        code.facility1 = *f1;
        code.facility2 = *f2;
        code.facility3 = *f3;
    } else {
        decimal = ParseInteger(texts.decimal);
        if (!decimal) {
            return badFacility;
        }
        const auto bits = static_cast<std::uint32_t>(*decimal);
        code.facility1 = static_cast<std::uint8_t>(bits >> 16);
        code.facility2 = static_cast<std::uint8_t>(bits >> 8);
        code.facility3 = static_cast<std::uint8_t>(bits);
    }

    const auto number = ParseInteger(texts.number);
    if (!number || *number < 0 || *number > 65535) {
        return std::string("Номер карты должен быть в диапазоне от 0 до 65535.");
    }
    code.number = static_cast<std::uint16_t>(*number);

    const auto range = FacilityRangeOf(shown);
    if (!range) {
        return std::string("Не задан тип карты.");
    }
    // The decimal form is one number: a value beyond the type's facility would otherwise be cut
    // to the bytes the card carries, and the card would not carry what the operator typed.
    const bool outOfRange =
        decimal ? (*decimal < 0 || static_cast<std::uint32_t>(*decimal) > range->highest)
                : (code.facility1 > range->highestF1 || code.facility2 > range->highestF2);
    if (outOfRange) {
        return std::string(range->warning);
    }
    return code;
}

void StoreCode(TData& settings, TCardType type, const CardCode& code) {
    TData::Batch batch(settings);
    settings.SetFacility(type, 1, code.facility1);
    settings.SetFacility(type, 2, code.facility2);
    settings.SetFacility(type, 3, code.facility3);
    settings.SetNumber(type, code.number);
    batch.Commit();
}

char FilterHexKey(char typed) {
    const char upper =
        (typed >= 'a' && typed <= 'z') ? static_cast<char>(typed - 'a' + 'A') : typed;
    if (upper == kBackspace || (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F')) {
        return upper;
    }
    return 0;
}

char FilterDigitKey(char typed) {
    return (typed == kBackspace || (typed >= '0' && typed <= '9')) ? typed : '\0';
}

}  // namespace velmora
