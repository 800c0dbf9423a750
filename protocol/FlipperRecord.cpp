#include "FlipperRecord.h"

#include <cctype>
#include <cstdio>

#include "Encodings.h"

namespace velmora::protocol::flipper {

using transponder::CardCode;
using transponder::CardReading;
using transponder::Format;

namespace {

// Bits 0..32 of the frame: 1010, 28 zeros and a 1.
constexpr std::uint64_t kIndalaPreamble = 0xA0000000'80000000ULL;
// Frame bits 33..59 sit at value bits 30..4, bits 62..63 at 1..0; bits 60 and 61 at 3..2.
constexpr std::uint64_t kIndalaLongRun = (1ULL << 27) - 1;
constexpr std::uint64_t kIndalaUncarried = 0b1100;

std::optional<Format> EmOrNothing(const std::string& protocol) {
    if (protocol == kEm4100 || protocol == kEm4100Rf32 || protocol == kEm4100Rf16) {
        return Format::EmMarine;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> Indala26Data(std::uint64_t frame) {
    if ((frame & kIndalaUncarried) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>((((frame >> 4) & kIndalaLongRun) << 5) | ((frame & 3) << 3));
}

std::uint64_t Indala26Frame(std::uint32_t data) {
    return kIndalaPreamble | (((data >> 5) & kIndalaLongRun) << 4) | ((data >> 3) & 3);
}

std::vector<std::uint8_t> HidProxData(std::uint64_t word) {
    const std::uint64_t shifted = word << 4;
    std::vector<std::uint8_t> data;
    for (int shift = 40; shift >= 0; shift -= 8) {
        data.push_back(static_cast<std::uint8_t>(shifted >> shift));
    }
    return data;
}

std::optional<std::uint64_t> HidProxWord(std::span<const std::uint8_t> data) {
    if (data.size() != 6) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const auto byte : data) {
        value = (value << 8) | byte;
    }
    return value >> 4;
}

std::optional<Record> RecordFor(Format format, const CardCode& code) {
    switch (format) {
        case Format::EmMarine:
            return Record{kEm4100,
                          {code.facility1, code.facility2, code.facility3,
                           static_cast<std::uint8_t>(code.number >> 8),
                           static_cast<std::uint8_t>(code.number)}};
        case Format::Hid26:
            return Record{kH10301,
                          {code.facility3, static_cast<std::uint8_t>(code.number >> 8),
                           static_cast<std::uint8_t>(code.number)}};
        case Format::Hid34:
        case Format::Hid37:
            return Record{
                kHidProx,
                HidProxData(transponder::HidWord(transponder::EncodeWiegand(format, code)))};
        case Format::Motorola: {
            const auto data = Indala26Data(transponder::EncodeMotorola(code));
            if (!data) {
                return std::nullopt;
            }
            return Record{
                kIndala26,
                {static_cast<std::uint8_t>(*data >> 24), static_cast<std::uint8_t>(*data >> 16),
                 static_cast<std::uint8_t>(*data >> 8), static_cast<std::uint8_t>(*data)}};
        }
    }
    return std::nullopt;
}

std::optional<CardReading> ReadingOf(const Record& record) {
    const auto& data = record.data;
    if (const auto em = EmOrNothing(record.protocol)) {
        if (data.size() != 5) {
            return std::nullopt;
        }
        return CardReading{
            *em, {data[0], data[1], data[2], static_cast<std::uint16_t>((data[3] << 8) | data[4])}};
    }
    if (record.protocol == kH10301) {
        if (data.size() != 3) {
            return std::nullopt;
        }
        return CardReading{Format::Hid26,
                           {0, 0, data[0], static_cast<std::uint16_t>((data[1] << 8) | data[2])}};
    }
    if (record.protocol == kHidProx) {
        const auto word = HidProxWord(data);
        const auto wiegand = word ? transponder::WiegandOfHidWord(*word) : std::nullopt;
        const auto code = wiegand ? transponder::DecodeWiegand(*wiegand) : std::nullopt;
        if (!code) {
            return std::nullopt;
        }
        return CardReading{*transponder::HidFormatForLength(wiegand->length), *code};
    }
    if (record.protocol == kIndala26) {
        if (data.size() != 4) {
            return std::nullopt;
        }
        const std::uint32_t value = (std::uint32_t{data[0]} << 24) |
                                    (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) |
                                    data[3];
        const auto code = transponder::DecodeMotorola(Indala26Frame(value));
        if (!code) {
            return std::nullopt;
        }
        return CardReading{Format::Motorola, *code};
    }
    return std::nullopt;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexText(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = static_cast<unsigned char>(text[i]);
        const auto low = static_cast<unsigned char>(text[i + 1]);
        if (std::isxdigit(high) == 0 || std::isxdigit(low) == 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace velmora::protocol::flipper
