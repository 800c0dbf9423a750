#include "CodePayload.h"

#include "ChipConfig.h"
#include "Encodings.h"

namespace velmora::protocol {

using transponder::CardCode;
using transponder::Family;
using transponder::Format;

CommandFamily CommandsOf(Family family) {
    switch (family) {
        case Family::EmMarine:
            return CommandFamily::EmMarine;
        case Family::Hid:
            return CommandFamily::Hid;
        case Family::Motorola:
            return CommandFamily::Motorola;
    }
    return CommandFamily::EmMarine;
}

std::optional<CommandStep> DecodeCommand(std::uint8_t command) {
    for (const auto family : transponder::kAllFamilies) {
        const auto commands = CommandsOf(family);
        if (command == ReadCommand(commands)) {
            return CommandStep{family, 0};
        }
        if (command == PrepareCommand(commands)) {
            return CommandStep{family, 1};
        }
        if (command == WriteCommand(commands)) {
            return CommandStep{family, 2};
        }
    }
    return std::nullopt;
}

std::optional<WriteRequest> ParseWritePayload(Family family,
                                              std::span<const std::uint8_t> payload) {
    const auto codeAt = [&payload](std::size_t first) {
        return CardCode{payload[first], payload[first + 1], payload[first + 2],
                        static_cast<std::uint16_t>((payload[first + 3] << 8) | payload[first + 4])};
    };
    switch (family) {
        case Family::EmMarine:
            if (payload.size() != 6) {
                return std::nullopt;
            }
            return WriteRequest{Format::EmMarine, codeAt(0), payload[5]};
        case Family::Hid: {
            if (payload.size() != 7) {
                return std::nullopt;
            }
            const auto format = transponder::HidFormatForLength(payload[0]);
            if (!format) {
                return std::nullopt;
            }
            return WriteRequest{*format, codeAt(1), payload[6]};
        }
        case Family::Motorola:
            if (payload.size() != 7 || payload[0] != kMotorolaTag) {
                return std::nullopt;
            }
            return WriteRequest{Format::Motorola, codeAt(1), payload[6]};
    }
    return std::nullopt;
}

std::vector<std::uint8_t> ReadAnswerData(Format format, const CardCode& code) {
    std::vector<std::uint8_t> data{code.facility1, code.facility2, code.facility3,
                                   static_cast<std::uint8_t>(code.number >> 8),
                                   static_cast<std::uint8_t>(code.number)};
    if (const auto length = transponder::WiegandLength(format); length != 0) {
        data.insert(data.begin(), static_cast<std::uint8_t>(length));
    }
    return data;
}

std::optional<std::vector<BlockWrite>> PlanBlocks(const WriteRequest& request, bool passwordMode) {
    const auto chip = FlagChip(request.flag);
    if (!chip) {
        return std::nullopt;
    }
    const auto config = transponder::PackConfig(
        *chip, transponder::FamilyConfig(transponder::FamilyOf(request.format), passwordMode));
    if (!config) {
        return std::nullopt;
    }
    std::vector<BlockWrite> plan;
    int block = 1;
    for (const auto word : transponder::FrameBlocks(request.format, request.code)) {
        plan.push_back({block++, word});
    }
    plan.push_back({0, *config});
    return plan;
}

}  // namespace velmora::protocol
