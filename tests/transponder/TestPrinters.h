#pragma once

#include <cstdio>
#include <ostream>

#include "CardModel.h"

namespace velmora::transponder {

// Lets failing expectations show codes as the operator would type them.
inline void PrintTo(const CardCode& code, std::ostream* os) {
    char text[48];
    std::snprintf(text, sizeof text, "{%02X %02X %02X %04X}", code.facility1, code.facility2,
                  code.facility3, code.number);
    *os << text;
}

}  // namespace velmora::transponder
