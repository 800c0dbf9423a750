#include <system_error>

#include "PortName.h"
#include "PortResolver.h"

namespace velmora {
namespace {

// The udev name that stays with the adapter whichever ttyUSBn it gets, when it has one.
std::optional<std::string> StableName(const std::filesystem::path& device) {
    std::error_code error;
    const auto wanted = std::filesystem::canonical(device, error);
    if (error) {
        return std::nullopt;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", error)) {
        std::error_code ignored;
        if (std::filesystem::canonical(entry.path(), ignored) == wanted && !ignored) {
            return entry.path().string();
        }
    }
    return std::nullopt;
}

}  // namespace

PortFacts LookUpPort(int number, const std::filesystem::path& programFile) {
    PortFacts facts;
    const auto target =
        device::ResolvePort(number, programFile.parent_path() / "ports", device::ListSystemPorts);
    if (target.device.empty()) {
        facts.problem = target.problem;
        return facts;
    }
    if (!target.servedLink.empty()) {
        // A pseudo-terminal the library would refuse (a stale link) is no port to offer.
        if (auto refused = device::TerminalNotServed(target.servedLink, target.device)) {
            facts.problem = std::move(*refused);
            return facts;
        }
    }
    facts.present = true;
    if (target.throughEntry) {
        facts.name = "ports/COM" + std::to_string(number) + " → " + target.device.string();
    } else {
        facts.name = StableName(target.device).value_or(target.device.string());
    }
    facts.usb = device::UsbIdsOf(target.device);
    return facts;
}

}  // namespace velmora
