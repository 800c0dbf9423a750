#pragma once

#include <cstdint>

#include "Backend.h"
#include "ReaderSettings.h"

namespace velmora::device {

// What the cheap desk writers (lurenta232/devices/IDRW.md) can honour of a card flag. They lay an
// EM-Marine code onto the blank their setting names with a command of their own: no password, no
// lock bits, and on a T5577 their own block 0, which is the T5557 layout. A flag asking for more
// is refused before anything is sent.
Refusal CheckDeskWriterFlag(std::uint8_t flag, BlankChip blank, const char* device);

// The refusal for a family other than EM-Marine.
Refusal DeskWriterFamilyRefusal(const char* device);

}  // namespace velmora::device
