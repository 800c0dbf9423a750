#include "CardRead.h"

#include <array>
#include <cstdio>

#include "Codes.h"

namespace velmora {
namespace {

std::string TwoHexDigits(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

bool IsHidType(TCardType type) {
    return type == ctHID26 || type == ctHID34 || type == ctHID37;
}

std::optional<protocol::CommandFamily> CommandFamilyOf(TCardType type) {
    using protocol::CommandFamily;
    if (type == ctEM4100) {
        return CommandFamily::EmMarine;
    }
    if (IsHidType(type)) {
        return CommandFamily::Hid;
    }
    if (type == ctMotorola) {
        return CommandFamily::Motorola;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> ReadCommandFor(TCardType type) {
    const auto family = CommandFamilyOf(type);
    if (!family) {
        return std::nullopt;
    }
    return protocol::ReadCommand(*family);
}

std::size_t ReadLengthFor(TCardType type) {
    return IsHidType(type) ? kCodeBytes + 1 : kCodeBytes;
}

ReadOutcome ReadCardCode(ReaderDevice& device, TCardType type) {
    const auto command = ReadCommandFor(type);
    if (!command) {
        return {};
    }
    std::array<std::uint8_t, kReadCapacity> response{};
    std::int32_t length = kReadCapacity;
    const auto result = device.IO(*command, 0, nullptr, &length, response.data());
    if (result != protocol::kStatusOk) {
        return {ReadOutcome::Kind::Failed, result, {}};
    }
    // A library that claims more than the buffer holds is as wrong as a short answer.
    if (length < 0 || static_cast<std::size_t>(length) != ReadLengthFor(type)) {
        return {ReadOutcome::Kind::WrongLength, result, {}};
    }
    return {ReadOutcome::Kind::Read, result, RawCode(response.begin(), response.begin() + length)};
}

ReadCodeTexts FormatReadCode(std::span<const std::uint8_t, kCodeBytes> code) {
    const unsigned facility = (unsigned{code[0]} << 16) | (unsigned{code[1]} << 8) | code[2];
    const unsigned number = (unsigned{code[3]} << 8) | code[4];
    return {TwoHexDigits(code[0]), TwoHexDigits(code[1]), TwoHexDigits(code[2]),
            std::to_string(facility), std::to_string(number)};
}

std::span<const std::uint8_t, kCodeBytes> CodeBytesOf(const RawCode& raw) {
    return std::span<const std::uint8_t, kCodeBytes>(raw.data() + raw.size() - kCodeBytes,
                                                     kCodeBytes);
}

}  // namespace velmora
