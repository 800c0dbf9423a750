#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The operator's sentence (UTF-8) for a failed exchange's result code.
std::string ResultText(std::uint8_t code);

}  // namespace velmora
