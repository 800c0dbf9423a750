#pragma once

#include <sys/types.h>
#include <filesystem>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::device {

// Where "COMn" leads, and what must hold before it is opened.
struct PortTarget {
    std::filesystem::path device;  // what to open; empty: nothing may be opened
    bool throughEntry = false;  // ports/COMn stands (even leading nowhere): no system port counts
    // The ports/COMn entry it was reached through, when it leads to a pseudo-terminal: such a
    // terminal may be opened only while a live virtual reader-writer holds the entry's lock file
    // for it (see TerminalNotServed).
    std::filesystem::path servedLink;
    std::string problem;  // why nothing may be opened
    // Which file `device` was when it was resolved through the entry, so that whether the entry
    // still leads there can be told from one look, without resolving the chain again.
    std::optional<std::pair<dev_t, ino_t>> file;
};

// Where "COMn" leads on this system:
//  1. an entry named COMn in the folder `portsFolder` (the ports/ folder beside the program), so
//     that a USB adapter or the virtual reader-writer can be given any number. Such an entry,
//     even a link that leads nowhere, is the only candidate for COMn: the port named is the port
//     opened, or none;
//  2. only when there is no such entry, and there has been none since the program started
//     (`entrySeenBefore` false), the n-th of the system's serial ports, counting from 1, in the
//     natural order of their names (ttyACM0, ttyS0, ttyS1, ..., ttyS10, ttyUSB0). An entry that
//     went away (its virtual reader-writer ended, a hot-plug script removed it) is the operator's
//     port still, coming back, and whatever happens to be the system's n-th port is a stranger.
// The system's ports are listed only in the second case, since listing them scans the device
// tree.
PortTarget ResolvePort(int number, const std::filesystem::path& portsFolder,
                       const std::function<std::vector<std::string>()>& listSystemPorts,
                       bool entrySeenBefore = false);

// Whether `opened`, reached as `target` said, is still what COMn names: the entry ports/COMn
// still leads to that device, or, for a system port, there is still no entry. One stat() of the
// entry, which follows its links in the kernel, so that it can be asked before every exchange.
bool StillNamed(int number, const std::filesystem::path& portsFolder, const PortTarget& opened);

// Why the pseudo-terminal `terminal`, reached through the entry `link`, must not be opened, or
// nothing when it may. A link may be the leftover of a virtual reader-writer that was killed,
// whose terminal number now belongs to somebody else's terminal, a shell's say. So:
//  - when the lock file beside the link exists, the terminal is opened only while a live process
//    holds that lock for that very terminal (a lock file nobody holds was left by a server that
//    died);
//  - when there is no lock file (a serial bridge such as socat or ser2net knows nothing of it),
//    the terminal is opened only when it is no session's controlling terminal: a terminal a
//    session owns is somebody's shell or program, never a line to a reader.
std::optional<std::string> TerminalNotServed(const std::filesystem::path& link,
                                             const std::filesystem::path& terminal);

// The session whose controlling terminal `terminal` is, as "session N (program)", or nothing when
// it is no session's controlling terminal (or is no device at all).
std::optional<std::string> ControllingSession(const std::filesystem::path& terminal);

// The system's serial ports as the serial port library lists them.
std::vector<std::string> ListSystemPorts();

// "ttyS2" < "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace velmora::device
