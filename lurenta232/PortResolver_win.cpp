// COM numbers on Windows: COMn is the system's own \\.\COMn. Windows opens a COM port for one
// program only, so nothing like the ports/ folder's links and lock files is needed to tell a live
// line from a stale one; and the name never comes to lead elsewhere while the line is open.
#include <cwctype>

#include "ComPorts_win.h"
#include "PortResolver.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

// Four hexadecimal digits after `tag` ("VID_", "PID_") in a hardware ID, as USB, FTDI's and
// other bus drivers write them.
std::optional<std::uint16_t> IdAfter(const std::wstring& ids, const std::wstring& tag) {
    const auto at = ids.find(tag);
    if (at == std::wstring::npos || at + tag.size() + 4 > ids.size()) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::size_t i = at + tag.size(); i < at + tag.size() + 4; ++i) {
        if (std::iswxdigit(ids[i]) == 0) {
            return std::nullopt;
        }
        const auto digit = std::towupper(ids[i]);
        value = static_cast<std::uint16_t>(value * 16 +
                                           (digit <= L'9' ? digit - L'0' : digit - L'A' + 10));
    }
    return value;
}

}  // namespace

PortTarget ResolvePort(int number, const std::filesystem::path&,
                       const std::function<std::vector<std::string>()>&, bool) {
    PortTarget target;
    if (number <= 0) {
        target.problem = "no port COM" + std::to_string(number);
        return target;
    }
    // The device namespace's name reaches COM10 and above too, which the bare name does not.
    target.device = std::filesystem::path(L"\\\\.\\COM" + std::to_wstring(number));
    return target;
}

bool StillNamed(int, const std::filesystem::path&, const PortTarget&) {
    return true;
}

std::optional<std::string> TerminalNotServed(const std::filesystem::path&,
                                             const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<std::string> ControllingSession(const std::filesystem::path&) {
    return std::nullopt;
}

std::vector<std::string> ListSystemPorts() {
    std::vector<std::string> names;
    ForEachComPort([&names](const ComPortDevice& port) {
        names.push_back(Narrow(port.Name()));
        return true;
    });
    return names;
}

std::optional<UsbIds> UsbIdsOf(const std::filesystem::path& device) {
    auto wanted = device.wstring();
    wanted = wanted.substr(wanted.find_last_of(L"\\/") + 1);  // "COMn" of "\\.\COMn"
    std::optional<UsbIds> ids;
    ForEachComPort([&](const ComPortDevice& port) {
        if (::_wcsicmp(port.Name().c_str(), wanted.c_str()) != 0) {
            return true;
        }
        const auto hardware = port.Property(SPDRP_HARDWAREID);
        const auto vendor = IdAfter(hardware, L"VID_");
        const auto product = IdAfter(hardware, L"PID_");
        if (vendor && product) {
            // The driver's manufacturer: Windows keeps the device's own string only in the USB
            // hub's descriptors, where a serial port's driver does not look.
            ids = UsbIds{*vendor, *product, Narrow(port.Property(SPDRP_MFG))};
        }
        return false;
    });
    return ids;
}

}  // namespace velmora::device
