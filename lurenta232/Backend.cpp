#include "Backend.h"

#include <array>
#include <vector>

#include "CallerBuffer.h"
#include "CodePayload.h"
#include "ReadAny.h"

namespace velmora::device {

std::uint8_t Backend::ReadAny(const BackendContext& context, std::span<const std::uint8_t> data,
                              std::int32_t capacity, std::int32_t* responseLength,
                              std::uint8_t* response) {
    const auto order = protocol::ReadAnyOrder(data);
    if (!order) {
        context.log.Failure(protocol::kNackParameters, "the read of any card names no family");
        return protocol::kNackParameters;
    }
    bool offered = false;
    for (const auto family : *order) {
        if (context.ReadStopped()) {
            context.log.Note("the read of any card was stopped before its next family");
            break;
        }
        const auto command = protocol::ReadCommand(protocol::CommandsOf(family));
        if (Check(command, {})) {
            continue;
        }
        std::array<std::uint8_t, protocol::kReadAnyCapacity> answer{};
        std::int32_t length = static_cast<std::int32_t>(answer.size());
        const auto result = Exchange(context, command, {}, length, &length, answer.data());
        if (result == protocol::kStatusOk) {
            ForgetRefusal();
            return PutReadAny(
                context, family,
                std::span<const std::uint8_t>(answer.data(), static_cast<std::size_t>(length)),
                capacity, responseLength, response);
        }
        if (result == protocol::kNackCommand) {
            continue;  // the device does not read this family
        }
        offered = true;
        if (result != protocol::kNackNoCard) {
            return result;
        }
    }
    // A family passed over is no reason the read failed.
    ForgetRefusal();
    if (!offered) {
        context.log.Failure(protocol::kNackCommand, "the device reads no card family");
        return protocol::kNackCommand;
    }
    return protocol::kNackNoCard;
}

Refusal Backend::BlankRefusal(std::uint8_t command, std::span<const std::uint8_t> data) const {
    if (blank_ != BlankChip::Em4305) {
        return {};
    }
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded || decoded->step == protocol::kReadOffset ||
        !protocol::WriteStepOf(command, data) || WritesEm4305(decoded->family)) {
        return {};
    }
    return {protocol::kNackParameters, LURENTA232_REFUSAL_BLANK,
            "[Reader] Blank=EM4305, and the " + Name() +
                " writes this family only as T55xx blocks, which an EM4305 does not take; nothing "
                "was written"};
}

std::uint8_t Backend::PutReadAny(const BackendContext& context, transponder::Family family,
                                 std::span<const std::uint8_t> answer, std::int32_t capacity,
                                 std::int32_t* responseLength, std::uint8_t* response) {
    std::vector<std::uint8_t> whole{protocol::ReadCommand(protocol::CommandsOf(family))};
    whole.insert(whole.end(), answer.begin(), answer.end());
    return PutAnswer(context, whole, capacity, responseLength, response);
}

}  // namespace velmora::device
