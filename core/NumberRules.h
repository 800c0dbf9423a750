#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// The program's one rule for turning text into an integer: leading spaces are skipped, then an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x" (x in either
// case). Decimal must fit a signed 32-bit value; hexadecimal may use all 32 bits (so "$FFFFFFFF"
// is -1). Anything else, an empty text included, is no number.
std::optional<std::int32_t> ParseInteger(std::string_view text);

}  // namespace velmora
