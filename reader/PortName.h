#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "SerialLink.h"

namespace velmora {

// What the system has on COMn, so that the parameters dialog can say which device a number is
// before the operator picks it.
struct PortFacts {
    bool present = false;  // something that the device library would open is there
    // How the system names it: on Windows the device's own name ("USB Serial Port"), on Linux
    // the serial device's stable name (/dev/serial/by-id/...) or its path, or the ports/ entry
    // it is reached through.
    std::string name;
    std::optional<device::UsbIds> usb;  // when it is a USB device whose IDs the system reports
    std::string problem;                // why nothing is there, for the label's tool-tip
};

// Looks COMn up the way the device library will open it, for a program at `programFile`.
// One file per system: PortName_posix.cpp, PortName_win.cpp.
PortFacts LookUpPort(int number, const std::filesystem::path& programFile);

// The label text beside the port list: "нет такого порта"; a reader-writer the library knows by
// its USB IDs by that device's name, the same on every system; otherwise the system's name,
// with the USB IDs when there are any.
std::string PortLabel(const PortFacts& facts);

}  // namespace velmora
