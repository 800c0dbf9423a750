#pragma once

#include <filesystem>
#include <optional>

#include "Capture.h"

namespace velmora::cardtool {

// A capture file as transponder::ParseCapture reads it, or nothing when it cannot be read. A text
// capture is read through a small buffer, piece by piece: it is read once and thrown away, and
// holding all of its text would cost a fresh page of memory for every 4 KiB.
struct CaptureFile {
    bool readable = false;
    std::optional<transponder::Capture> capture;  // nothing: no capture (see ParseCapture)
};
CaptureFile ReadCaptureFile(const std::filesystem::path& path);

}  // namespace velmora::cardtool
