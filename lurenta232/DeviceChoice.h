#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Backend.h"
#include "ReaderSettings.h"
#include "SerialLink.h"

namespace velmora::device {

struct BackendChoice {
    ReaderKind device = ReaderKind::Native;
    std::string reason;  // for the log: why this device
};

// The one place that decides which device protocol a line speaks: `[Reader] Device` when it names
// one, otherwise the USB IDs of the port, otherwise the library's own protocol.
BackendChoice ChooseBackend(const ReaderSettings& settings, const std::optional<UsbIds>& usb);

// The backend for a choice that ChooseBackend made.
std::unique_ptr<Backend> MakeBackend(const BackendChoice& choice, const ReaderSettings& settings);

// The speed a line to the device is opened at.
int LineSpeed(const ReaderSettings& settings, int portRecordBaud);

}  // namespace velmora::device
