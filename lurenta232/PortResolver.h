#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::device {

// Where "COMn" leads on this system:
//  1. a link or device named COMn in the folder `portsFolder` (the ports/ folder beside the
//     program) wins, so that a USB adapter or the virtual reader-writer can be given any number;
//  2. otherwise the n-th of the system's serial ports, counting from 1, in the natural order of
//     their names (ttyACM0, ttyS0, ttyS1, ..., ttyS10, ttyUSB0).
// Returns an empty path when neither exists. The system's ports are listed only when no link
// names the port, since listing them scans the device tree.
std::filesystem::path ResolvePort(int number, const std::filesystem::path& portsFolder,
                                  const std::function<std::vector<std::string>()>& listSystemPorts);

// The system's serial ports as the serial port library lists them.
std::vector<std::string> ListSystemPorts();

// "ttyS2" < "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace velmora::device
