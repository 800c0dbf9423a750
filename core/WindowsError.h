#pragma once

#include <string>

namespace velmora {

// Windows' own text for a system error code (GetLastError), in UTF-8, without the trailing line
// end, followed by the code itself: "Access is denied. (5)". Windows-only.
std::string WindowsErrorText(unsigned long code);

}  // namespace velmora
