#include "CardRead.h"

#include <array>
#include <cstdio>
#include <span>

#include "Codes.h"
#include "Encodings.h"
#include "ReadAny.h"

namespace velmora {
namespace {

std::string TwoHexDigits(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::optional<transponder::Family> FamilyOfType(TCardType type) {
    const auto format = FormatOf(type);
    if (!format) {
        return std::nullopt;
    }
    return transponder::FamilyOf(*format);
}

}  // namespace

std::optional<std::uint8_t> ReadCommandFor(TCardType type) {
    const auto family = FamilyOfType(type);
    if (!family) {
        return std::nullopt;
    }
    return protocol::ReadCommand(protocol::CommandsOf(*family));
}

ReadOutcome ReadCardCode(ReaderDevice& device, TCardType type) {
    const auto family = FamilyOfType(type);
    if (!family) {
        return {};
    }
    std::array<std::uint8_t, kReadCapacity> response{};
    std::int32_t length = kReadCapacity;
    const auto result = device.IO(protocol::ReadCommand(protocol::CommandsOf(*family)), 0, nullptr,
                                  &length, response.data());
    ReadOutcome outcome{ReadOutcome::Kind::Failed, result, {}, *family, {}};
    if (result != protocol::kStatusOk) {
        return outcome;
    }
    // A library that claims more than the buffer holds is as wrong as a short answer.
    outcome.kind = ReadOutcome::Kind::WrongLength;
    if (length < 0 || length > kReadCapacity) {
        return outcome;
    }
    const std::span<const std::uint8_t> data(response.data(), static_cast<std::size_t>(length));
    const auto answer = protocol::ParseReadAnswer(*family, data);
    if (!answer) {
        return outcome;
    }
    outcome.kind = ReadOutcome::Kind::Read;
    outcome.raw.assign(data.begin(), data.end());
    outcome.answer = *answer;
    return outcome;
}

ReadOutcome ReadAnyCardCode(ReaderDevice& device, TCardType first) {
    const auto request = protocol::ReadAnyRequest(FamilyOfType(first));
    std::array<std::uint8_t, protocol::kReadAnyCapacity> response{};
    std::int32_t length = protocol::kReadAnyCapacity;
    const auto result =
        device.IO(protocol::kReadAnyCommand, static_cast<std::int32_t>(request.size()),
                  request.empty() ? nullptr : request.data(), &length, response.data());
    ReadOutcome outcome{ReadOutcome::Kind::Failed,
                        result,
                        {},
                        FamilyOfType(first).value_or(transponder::Family::EmMarine),
                        {}};
    if (result != protocol::kStatusOk) {
        return outcome;
    }
    outcome.kind = ReadOutcome::Kind::WrongLength;
    if (length < 0 || length > protocol::kReadAnyCapacity) {
        return outcome;
    }
    const std::span<const std::uint8_t> data(response.data(), static_cast<std::size_t>(length));
    const auto found = protocol::ParseReadAnyAnswer(data);
    if (!found) {
        return outcome;
    }
    outcome.family = found->family;
    const auto answer = protocol::ParseReadAnswer(found->family, found->read);
    if (!answer) {
        return outcome;
    }
    outcome.kind = ReadOutcome::Kind::Read;
    outcome.raw.assign(data.begin(), data.end());
    outcome.answer = *answer;
    return outcome;
}

std::string FoundTypeText(const ReadOutcome& read) {
    if (const auto type = ReadCardType(read)) {
        return CardTypeCaption(*type);
    }
    if (read.family == transponder::Family::Hid && read.answer.bits) {
        return "HID " + std::to_string(*read.answer.bits);
    }
    return {};
}

ReadCodeTexts FormatReadCode(const CardCode& code) {
    return {TwoHexDigits(code.facility1), TwoHexDigits(code.facility2),
            TwoHexDigits(code.facility3), std::to_string(transponder::FacilityValue(code)),
            std::to_string(code.number)};
}

std::optional<TCardType> ReadCardType(const ReadOutcome& read) {
    if (read.kind != ReadOutcome::Kind::Read) {
        return std::nullopt;
    }
    switch (read.family) {
        case transponder::Family::EmMarine:
            return ctEM4100;
        case transponder::Family::Motorola:
            return ctMotorola;
        case transponder::Family::Hid:
            break;
    }
    const auto format =
        read.answer.bits ? transponder::HidFormatForLength(*read.answer.bits) : std::nullopt;
    if (!format) {
        return std::nullopt;
    }
    return CardTypeOf(*format);
}

}  // namespace velmora
