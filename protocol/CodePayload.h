#pragma once

// The code bytes of the reader protocol's write step 2 and read answer, in the card model's terms:
// one reading of them for every device that carries out those steps.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "CardModel.h"
#include "Codes.h"

namespace velmora::protocol {

struct WriteRequest {
    transponder::Format format;
    transponder::CardCode code;
    std::uint8_t flag;
    friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

CommandFamily CommandsOf(transponder::Family family);

// Which family a read or write command belongs to, and which of its three commands it is.
struct CommandStep {
    transponder::Family family;
    int step;  // 0 read, 1 prepare, 2 write
};
// nullopt for the capability query and every byte that is no family's command.
std::optional<CommandStep> DecodeCommand(std::uint8_t command);

// Write step 2's payload by family (lurenta232/PROTOCOL.md, "Commands"); nullopt for another
// length, HID length or Motorola tag.
std::optional<WriteRequest> ParseWritePayload(transponder::Family family,
                                              std::span<const std::uint8_t> payload);
// What a write step's request asks, as far as it says before any exchange: step 1 only the card
// flag, step 2 the whole request. Nothing for a request that is no write step, or malformed.
struct WriteStep {
    std::uint8_t flag = 0;
    std::optional<WriteRequest> request;  // step 2 only
};
std::optional<WriteStep> WriteStepOf(std::uint8_t command, std::span<const std::uint8_t> data);

// The payload ParseWritePayload reads as `request`: the read answer's data, led by the Motorola
// tag for Motorola, and the card flag byte last.
std::vector<std::uint8_t> WritePayload(const WriteRequest& request);

// One block write of a card's programming.
struct BlockWrite {
    int block;
    std::uint32_t word;
    friend bool operator==(const BlockWrite&, const BlockWrite&) = default;
};

// The blocks a write of `request` puts on a T5557-family blank, in the order they go: the data
// blocks first and block 0 (the configuration, in the layout of the flag's chip) last, so that a
// new configuration never lands on old data. `passwordMode`: block 0 keeps the card in password
// mode. nullopt when the flag names no chip, or its chip has no word for the family.
std::optional<std::vector<BlockWrite>> PlanBlocks(const WriteRequest& request, bool passwordMode);

// A read answer's data: F1 F2 F3 NumHi NumLo, led by the bit length for HID.
std::vector<std::uint8_t> ReadAnswerData(transponder::Format format,
                                         const transponder::CardCode& code);

// A read answer taken apart. The bit length is kept as the reader gave it, whether one of our
// formats has it or not: a reader may know more HID layouts than the card model.
struct ReadAnswer {
    std::optional<std::uint8_t> bits;  // HID only
    transponder::CardCode code;
};
// nullopt for an answer that is not as long as the family's answers are.
std::optional<ReadAnswer> ParseReadAnswer(transponder::Family family,
                                          std::span<const std::uint8_t> data);

// The chip a flag names; nullopt for codes 4..7, which name no chip.
constexpr std::optional<transponder::Chip> FlagChip(std::uint8_t flag) {
    const unsigned code = flag >> kFlagChipShift;
    if (code > static_cast<unsigned>(transponder::Chip::T5557)) {
        return std::nullopt;
    }
    return static_cast<transponder::Chip>(code);
}

}  // namespace velmora::protocol
