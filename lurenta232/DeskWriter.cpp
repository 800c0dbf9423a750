#include "DeskWriter.h"

#include <algorithm>
#include <array>
#include <string>

#include "CallerBuffer.h"
#include "CodePayload.h"
#include "Codes.h"

namespace velmora::device {

Refusal CheckDeskWriterFlag(std::uint8_t flag, BlankChip blank, const char* device) {
    const auto refuse = [device](std::uint8_t reason, const std::string& why) {
        return Refusal{protocol::kNackParameters, reason,
                       std::string("the ") + device + " " + why + "; nothing was written"};
    };
    if ((flag & protocol::kFlagHasPassword) != 0) {
        return refuse(LURENTA232_REFUSAL_PASSWORD, "has no command for a blank with a password");
    }
    if ((flag & protocol::kFlagLock) != 0) {
        return refuse(LURENTA232_REFUSAL_LOCK, "cannot set overwrite protection");
    }
    const auto chip = protocol::FlagChip(flag);
    if (!chip) {
        return refuse(LURENTA232_REFUSAL_NO_CHIP, "was given a card flag that names no chip");
    }
    // On an EM4305 the flag's chip (a T55xx block 0 layout) has nothing to describe.
    if (blank == BlankChip::T5577 && *chip != transponder::Chip::T5557) {
        return refuse(LURENTA232_REFUSAL_CHIP_5557,
                      "writes block 0 of a T5577 in its own T5557 layout, which a " +
                          std::string(transponder::ChipName(*chip)) + " does not read");
    }
    return {};
}

Refusal DeskWriterFamilyRefusal(const char* device) {
    return {protocol::kNackCommand, LURENTA232_REFUSAL_FAMILY,
            std::string("the ") + device + " writes and reads EM-Marine cards only"};
}

std::uint8_t DeskWriterBackend::Exchange(const BackendContext& context, std::uint8_t command,
                                         std::span<const std::uint8_t> data, std::int32_t capacity,
                                         std::int32_t* responseLength, std::uint8_t* response) {
    if (command == protocol::kQueryCommand) {
        return Query(context, capacity, responseLength, response);
    }
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded) {
        context.log.Failure(protocol::kNackCommand, "command " + std::to_string(command) +
                                                        " has no meaning for the " + device_);
        return protocol::kNackCommand;
    }
    if (decoded->family != transponder::Family::EmMarine) {
        return Refuse(context, DeskWriterFamilyRefusal(device_));
    }
    if (const auto failed = Ready(context)) {
        return failed;
    }
    switch (decoded->step) {
        case protocol::kReadOffset:
            return data.empty() ? Read(context, capacity, responseLength, response)
                                : protocol::kNackParameters;
        case protocol::kPrepareOffset: {
            if (data.size() != 1) {
                return protocol::kNackParameters;
            }
            if (const auto refusal = CheckDeskWriterFlag(data[0], blank_, device_)) {
                return Refuse(context, refusal);
            }
            return Prepare(context);
        }
        default: {
            const auto request = protocol::ParseWritePayload(transponder::Family::EmMarine, data);
            if (!request) {
                return protocol::kNackParameters;
            }
            if (const auto refusal = CheckDeskWriterFlag(request->flag, blank_, device_)) {
                return Refuse(context, refusal);
            }
            return Write(context, *request);
        }
    }
}

Refusal DeskWriterBackend::Check(std::uint8_t command, std::span<const std::uint8_t> data) const {
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded) {
        return {};
    }
    if (decoded->family != transponder::Family::EmMarine) {
        return DeskWriterFamilyRefusal(device_);
    }
    const auto step = protocol::WriteStepOf(command, data);
    return step ? CheckDeskWriterFlag(step->flag, blank_, device_) : Refusal{};
}

std::uint8_t DeskWriterBackend::PutModelAnswer(const BackendContext& context,
                                               std::string_view model, std::int32_t capacity,
                                               std::int32_t* responseLength,
                                               std::uint8_t* response) {
    std::array<std::uint8_t, protocol::kQueryAnswerLength> query{};
    std::copy(model.begin(), model.end(), query.begin());
    query[protocol::kCapabilityOffset] = protocol::kCapabilityEmMarine;
    return PutAnswer(context, query, capacity, responseLength, response);
}

}  // namespace velmora::device
