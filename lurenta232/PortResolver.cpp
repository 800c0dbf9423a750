#include "PortResolver.h"

#include <libserialport.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "PortLock.h"
#include "SerialLink.h"

namespace velmora::device {

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const auto startA = i;
            const auto startB = j;
            while (i < a.size() && isDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && isDigit(b[j])) {
                ++j;
            }
            const auto numberA = a.substr(startA, i - startA);
            const auto numberB = b.substr(startB, j - startB);
            const auto trimmedA =
                numberA.substr(std::min(numberA.find_first_not_of('0'), numberA.size()));
            const auto trimmedB =
                numberB.substr(std::min(numberB.find_first_not_of('0'), numberB.size()));
            if (trimmedA.size() != trimmedB.size()) {
                return trimmedA.size() < trimmedB.size();
            }
            if (trimmedA != trimmedB) {
                return trimmedA < trimmedB;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

PortTarget ResolvePort(int number, const std::filesystem::path& portsFolder,
                       const std::function<std::vector<std::string>()>& listSystemPorts) {
    PortTarget target;
    const auto name = "COM" + std::to_string(number);
    if (number <= 0) {
        target.problem = "no port " + name;
        return target;
    }
    const auto entry = portsFolder / name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0) {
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
        target.device = std::move(device);
        return target;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        // Whether COMn is named here cannot be told, so neither may any other port stand in.
        target.problem = "cannot look at " + entry.string() + ": " + std::strerror(errno);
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

std::optional<std::string> TerminalNotServed(const std::filesystem::path& link,
                                             const std::filesystem::path& terminal) {
    const auto lockFile = protocol::PortLockFile(link);
    const auto state = protocol::ProbePortLock(lockFile);
    const auto lead =
        link.filename().string() + " leads to the pseudo-terminal " + terminal.string() + ", but ";
    const auto lockName = lockFile.filename().string();
    if (!state.exists) {
        return lead + lockName + " is missing: stale link, not opened";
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
