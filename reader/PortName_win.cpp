// What Windows calls the device on COMn: the Ports class of the device manager, whose entries
// carry the name the driver gives ("USB Serial Port (COM3)") and the bus's hardware IDs.
#include <windows.h>
// SetupAPI after windows.h, which it builds on.
#include <devguid.h>
#include <setupapi.h>

#include <cwctype>
#include <vector>

#include "PortName.h"
#include "WindowsError.h"

namespace velmora {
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

std::wstring TextProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                            reinterpret_cast<BYTE*>(buffer),
                                            sizeof buffer - sizeof(wchar_t), nullptr) == 0) {
        return {};
    }
    return buffer;
}

std::wstring PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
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

// The driver's name without the " (COMn)" that Windows appends to it.
std::wstring WithoutPortSuffix(std::wstring name, const std::wstring& port) {
    const auto suffix = L" (" + port + L")";
    if (name.size() > suffix.size() &&
        ::_wcsicmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

}  // namespace

PortFacts LookUpPort(int number, const std::filesystem::path&) {
    PortFacts facts;
    const auto port = L"COM" + std::to_wstring(number);
    HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device) != 0; ++index) {
            if (::_wcsicmp(PortNameOf(devices, device).c_str(), port.c_str()) != 0) {
                continue;
            }
            auto name = TextProperty(devices, device, SPDRP_FRIENDLYNAME);
            if (name.empty()) {
                name = TextProperty(devices, device, SPDRP_DEVICEDESC);
            }
            facts.present = true;
            facts.name = Narrow(WithoutPortSuffix(name, port));
            break;
        }
        ::SetupDiDestroyDeviceInfoList(devices);
    }
    if (!facts.present) {
        // A port that no driver of the device manager announces (a redirected or virtual one)
        // still has its name in the device namespace when it can be opened.
        std::vector<wchar_t> target(1024);
        if (::QueryDosDeviceW(port.c_str(), target.data(), static_cast<DWORD>(target.size())) !=
            0) {
            facts.present = true;
            facts.name = Narrow(target.data());
        } else {
            facts.problem =
                "COM" + std::to_string(number) + ": " + WindowsErrorText(::GetLastError());
            return facts;
        }
    }
    facts.usb = device::UsbIdsOf(std::filesystem::path(L"\\\\.\\" + port));
    return facts;
}

}  // namespace velmora
