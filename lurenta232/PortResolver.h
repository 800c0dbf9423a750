#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::device {

// Where "COMn" leads, and what must hold before it is opened.
struct PortTarget {
    std::filesystem::path device;  // what to open; empty: nothing may be opened
    // The ports/COMn entry it was reached through, when it leads to a pseudo-terminal: such a
    // terminal may be opened only while a live virtual reader-writer holds the entry's lock file
    // for it (see TerminalNotServed).
    std::filesystem::path servedLink;
    std::string problem;  // why nothing may be opened
};

// Where "COMn" leads on this system:
//  1. an entry named COMn in the folder `portsFolder` (the ports/ folder beside the program), so
//     that a USB adapter or the virtual reader-writer can be given any number. Such an entry,
//     even a link that leads nowhere, is the only candidate for COMn: the port named is the port
//     opened, or none;
//  2. only when there is no such entry, the n-th of the system's serial ports, counting from 1,
//     in the natural order of their names (ttyACM0, ttyS0, ttyS1, ..., ttyS10, ttyUSB0).
// The system's ports are listed only in the second case, since listing them scans the device
// tree.
PortTarget ResolvePort(int number, const std::filesystem::path& portsFolder,
                       const std::function<std::vector<std::string>()>& listSystemPorts);

// Why the pseudo-terminal `terminal`, reached through the entry `link`, must not be opened, or
// nothing when the lock file beside the link is held, by a live process, for that very terminal.
// A link without that proof may be the leftover of a virtual reader-writer that was killed, whose
// terminal number now belongs to somebody else's terminal.
std::optional<std::string> TerminalNotServed(const std::filesystem::path& link,
                                             const std::filesystem::path& terminal);

// The system's serial ports as the serial port library lists them.
std::vector<std::string> ListSystemPorts();

// "ttyS2" < "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace velmora::device
