#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The operator's sentence (UTF-8) for a failed exchange's result code.
std::string ResultText(std::uint8_t code);

// The operator's sentence for the reason of a refusal (LURENTA232_REFUSAL_*): what stands in the
// way and what to change. Empty for no reason.
std::string RefusalText(std::uint8_t reason);

}  // namespace velmora
