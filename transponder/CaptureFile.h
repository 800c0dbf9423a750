#pragma once

#include <filesystem>

#include "Capture.h"
#include "CaptureParser.h"

namespace velmora::transponder {

// Reads the capture file at `path` (Capture.h) in pieces, never holding more than its samples: a
// regular file beyond `maxBytes` is refused before it is read, anything else (a FIFO, a device)
// once it has given more. Throws CaptureError.
Capture ReadCaptureFile(const std::filesystem::path& path,
                        std::size_t maxBytes = kMaxCaptureFileBytes);

}  // namespace velmora::transponder
