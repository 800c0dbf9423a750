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
    if (payload.empty()) {
        return std::nullopt;
    }
    // The flag byte last; in front of it the code as a read answer carries it, and for Motorola
    // the tag before that.
    auto data = payload.first(payload.size() - 1);
    if (family == Family::Motorola) {
        if (data.empty() || data.front() != kMotorolaTag) {
            return std::nullopt;
        }
        data = data.subspan(1);
    }
    const auto answer = ParseReadAnswer(family, data);
    if (!answer) {
        return std::nullopt;
    }
    auto format = family == Family::Motorola ? Format::Motorola : Format::EmMarine;
    if (answer->bits) {
        const auto hid = transponder::HidFormatForLength(*answer->bits);
        if (!hid) {
            return std::nullopt;
        }
        format = *hid;
    }
    return WriteRequest{format, answer->code, payload.back()};
}

std::vector<std::uint8_t> WritePayload(const WriteRequest& request) {
    auto payload = ReadAnswerData(request.format, request.code);
    if (request.format == Format::Motorola) {
        payload.insert(payload.begin(), kMotorolaTag);
    }
    payload.push_back(request.flag);
    return payload;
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

std::optional<ReadAnswer> ParseReadAnswer(Family family, std::span<const std::uint8_t> data) {
    constexpr std::size_t kCodeBytes = 5;
    const bool hid = family == Family::Hid;
    if (data.size() != kCodeBytes + (hid ? 1 : 0)) {
        return std::nullopt;
    }
    ReadAnswer answer;
    if (hid) {
        answer.bits = data.front();
        data = data.subspan(1);
    }
    answer.code =
        CardCode{data[0], data[1], data[2], static_cast<std::uint16_t>((data[3] << 8) | data[4])};
    return answer;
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

std::optional<WriteStep> WriteStepOf(std::uint8_t command, std::span<const std::uint8_t> data) {
    const auto decoded = DecodeCommand(command);
    if (!decoded) {
        return std::nullopt;
    }
    if (decoded->step == kPrepareOffset && data.size() == 1) {
        return WriteStep{data[0], std::nullopt};
    }
    if (decoded->step == kWriteOffset) {
        if (const auto request = ParseWritePayload(decoded->family, data)) {
            return WriteStep{request->flag, request};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::protocol
