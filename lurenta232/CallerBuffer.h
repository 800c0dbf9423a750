#pragma once

#include <cstdint>
#include <span>

#include "BackendContext.h"

namespace velmora::device {

// Hands a whole answer to the caller: 0 with `*responseLength` set, or (logged) the library's
// "unparsable" code when it does not fit in `capacity` bytes (never negative: the exported
// functions refuse that); a cut answer would be a wrong code.
std::uint8_t PutAnswer(const BackendContext& context, std::span<const std::uint8_t> answer,
                       std::int32_t capacity, std::int32_t* responseLength, std::uint8_t* response);

}  // namespace velmora::device
