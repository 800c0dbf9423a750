#include <libserialport.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "PortLock.h"
#include "PortResolver.h"
#include "SerialLink.h"

namespace velmora::device {

PortTarget ResolvePort(int number, const std::filesystem::path& portsFolder,
                       const std::function<std::vector<std::string>()>& listSystemPorts,
                       bool entrySeenBefore) {
    PortTarget target;
    const auto name = "COM" + std::to_string(number);
    if (number <= 0) {
        target.problem = "no port " + name;
        return target;
    }
    const auto entry = portsFolder / name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0) {
        target.throughEntry = true;
        std::error_code error;
        auto device = std::filesystem::canonical(entry, error);
        if (error) {
            std::error_code ignored;
            const auto leadsTo = std::filesystem::read_symlink(entry, ignored);
            target.problem = name + " (" + entry.string() + ") leads nowhere" +
                             (leadsTo.empty() ? "" : ": " + leadsTo.string()) + " (" +
                             error.message() + "); nothing opened";
            return target;
        }
        if (IsPseudoTerminal(device)) {
            target.servedLink = entry;
        }
        struct stat file {};
        if (::stat(device.c_str(), &file) == 0) {
            target.file = std::pair(file.st_dev, file.st_ino);
        }
        target.device = std::move(device);
        return target;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        // Whether COMn is named here cannot be told, so neither may any other port stand in.
        target.problem = "cannot look at " + entry.string() + ": " + std::strerror(errno);
        return target;
    }
    if (entrySeenBefore) {
        target.problem = name + " (" + entry.string() +
                         ") is gone; no other port stands in for it until it is back";
        return target;
    }
    auto sorted = listSystemPorts();
    std::sort(sorted.begin(), sorted.end(), NaturalLess);
    const auto index = static_cast<std::size_t>(number - 1);
    if (index < sorted.size()) {
        target.device = sorted[index];
    } else {
        target.problem = "no port " + name;
    }
    return target;
}

bool StillNamed(int number, const std::filesystem::path& portsFolder, const PortTarget& opened) {
    const auto entry = portsFolder / ("COM" + std::to_string(number));
    struct stat info {};
    if (::stat(entry.c_str(), &info) != 0) {
        // No entry, or one that leads nowhere now: only a system port is still what COMn names,
        // and only while there is no entry at all.
        const int error = errno;
        return !opened.throughEntry && (error == ENOENT || error == ENOTDIR) &&
               ::lstat(entry.c_str(), &info) != 0;
    }
    if (!opened.throughEntry) {
        return false;  // the entry has appeared, and now names the port
    }
    if (!opened.file) {
        std::error_code error;
        const auto device = std::filesystem::canonical(entry, error);
        return !error && device == opened.device;
    }
    return *opened.file == std::pair(info.st_dev, info.st_ino);
}

std::optional<std::string> ControllingSession(const std::filesystem::path& terminal) {
    struct stat info {};
    if (::stat(terminal.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return std::nullopt;
    }
    // The slave side of a pseudo-terminal tells its session (TIOCGSID) only to a process whose
    // own controlling terminal it is, so the processes are asked instead: the seventh field of
    // /proc/PID/stat is the controlling terminal's device number, the sixth the session.
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const auto pid = process.path().filename().string();
        if (pid.empty() ||
            !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::ifstream file(process.path() / "stat");
        std::string line;
        if (!std::getline(file, line)) {
            continue;  // ended meanwhile
        }
        // The program name in parentheses may itself hold blanks and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long long parent = 0;
        long long group = 0;
        long long session = 0;
        long long tty = 0;
        if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0) {
            continue;
        }
        const auto device = static_cast<dev_t>(static_cast<unsigned int>(tty));
        if (major(device) == major(info.st_rdev) && minor(device) == minor(info.st_rdev)) {
            return "session " + std::to_string(session) + " (" +
                   line.substr(open + 1, close - open - 1) + ")";
        }
    }
    return std::nullopt;
}

std::optional<std::string> TerminalNotServed(const std::filesystem::path& link,
                                             const std::filesystem::path& terminal) {
    const auto lockFile = protocol::PortLockFile(link);
    const auto state = protocol::ProbePortLock(lockFile);
    const auto lead =
        link.filename().string() + " leads to the pseudo-terminal " + terminal.string() + ", but ";
    const auto lockName = lockFile.filename().string();
    if (!state.exists) {
        // Nobody claims it through a lock file: a serial bridge's terminal, or a stale link
        // whose number went to another program. Somebody's shell is what must not be hit.
        if (const auto session = ControllingSession(terminal)) {
            return lead + "there is no " + lockName + " and it is the controlling terminal of " +
                   *session + ": not opened";
        }
        return std::nullopt;
    }
    if (!state.held) {
        return lead + "nobody holds " + lockName +
               " (its virtual reader-writer has ended): stale link, not opened";
    }
    std::error_code error;
    const auto served = state.terminal.empty() ? std::filesystem::path{}
                                               : std::filesystem::canonical(state.terminal, error);
    if (served.empty() || error || served != terminal) {
        return lead + lockName + " is held for " +
               (state.terminal.empty() ? std::string("no terminal") : state.terminal) +
               ": not opened";
    }
    return std::nullopt;
}

std::vector<std::string> ListSystemPorts() {
    std::vector<std::string> names;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        return names;
    }
    for (auto** port = ports; *port != nullptr; ++port) {
        names.emplace_back(sp_get_port_name(*port));
    }
    sp_free_port_list(ports);
    return names;
}

}  // namespace velmora::device
