// COM numbers on Windows: COMn is the system's own \\.\COMn. Windows opens a COM port for one
// program only, so nothing like the ports/ folder's links and lock files is needed to tell a live
// line from a stale one; and the name never comes to lead elsewhere while the line is open.
#include <windows.h>
// SetupAPI after windows.h, which it builds on.
#include <devguid.h>
#include <setupapi.h>

#include <cwctype>

#include "PortResolver.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          bytes, nullptr, nullptr);
    return text;
}

// A device's registry property as text: for a list (the hardware IDs) every entry, joined by
// blanks.
std::wstring Property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                            reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                            nullptr) == 0) {
        return {};
    }
    std::wstring text;
    for (const wchar_t* entry = buffer; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        text += text.empty() ? L"" : L" ";
        text += entry;
        if (type != REG_MULTI_SZ) {
            break;
        }
    }
    return text;
}

// The "COMn" a port device is, from its device key.
std::wstring PortName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
                      type == REG_SZ;
    ::RegCloseKey(key);
    return read ? std::wstring(name) : std::wstring();
}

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

// Calls `visit(name, hardware IDs, manufacturer)` for each present port device.
template <typename Visit>
void ForEachPort(Visit visit) {
    HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device) != 0; ++index) {
        const auto name = PortName(devices, device);
        if (name.rfind(L"COM", 0) != 0) {
            continue;  // a printer port
        }
        if (!visit(name, Property(devices, device, SPDRP_HARDWAREID),
                   Property(devices, device, SPDRP_MFG))) {
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(devices);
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
    ForEachPort([&names](const std::wstring& name, const std::wstring&, const std::wstring&) {
        names.push_back(Narrow(name));
        return true;
    });
    return names;
}

std::optional<UsbIds> UsbIdsOf(const std::filesystem::path& device) {
    auto wanted = device.wstring();
    wanted = wanted.substr(wanted.find_last_of(L"\\/") + 1);  // "COMn" of "\\.\COMn"
    std::optional<UsbIds> ids;
    ForEachPort([&](const std::wstring& name, const std::wstring& hardware,
                    const std::wstring& manufacturer) {
        if (::_wcsicmp(name.c_str(), wanted.c_str()) != 0) {
            return true;
        }
        const auto vendor = IdAfter(hardware, L"VID_");
        const auto product = IdAfter(hardware, L"PID_");
        if (vendor && product) {
            // The driver's manufacturer: Windows keeps the device's own string only in the USB
            // hub's descriptors, where a serial port's driver does not look.
            ids = UsbIds{*vendor, *product, Narrow(manufacturer)};
        }
        return false;
    });
    return ids;
}

}  // namespace velmora::device
