#pragma once

// The request and answer of the library's read of whatever card answers (kReadAnyCommand): the
// request names the family to try first, the answer leads with the read command of the family
// that read, then that family's read answer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "CardModel.h"
#include "Codes.h"

namespace velmora::protocol {

// The longest answer: the family's read command, then HID's bit length and five code bytes.
inline constexpr std::int32_t kReadAnyCapacity = 7;

// The request's data: the read command of the family to try first; none leaves the order as is.
std::vector<std::uint8_t> ReadAnyRequest(std::optional<transponder::Family> first);

// Every family in the order the request asks for them: the one it names, then the others in
// their usual order (EM-Marine, HID, Motorola). nullopt for data that names no family's read.
std::optional<std::vector<transponder::Family>> ReadAnyOrder(std::span<const std::uint8_t> data);

struct ReadAnyAnswer {
    transponder::Family family;
    std::span<const std::uint8_t> read;  // the family's read answer, within the data given
};
// nullopt for data that does not lead with a family's read command.
std::optional<ReadAnyAnswer> ParseReadAnyAnswer(std::span<const std::uint8_t> data);

}  // namespace velmora::protocol
