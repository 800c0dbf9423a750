#include "ComPorts_win.h"

// After windows.h, which the header brings.
#include <devguid.h>

#include <cwchar>

namespace velmora::device {
namespace {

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

}  // namespace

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

std::wstring ComPortDevice::Property(DWORD property) const {
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    // Room for a list's two closing zeros.
    if (::SetupDiGetDeviceRegistryPropertyW(devices_, device_, property, &type,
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

void ForEachComPort(const std::function<bool(const ComPortDevice&)>& visit) {
    HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device) != 0; ++index) {
        auto name = PortName(devices, device);
        if (name.rfind(L"COM", 0) != 0) {
            continue;  // a printer port
        }
        if (!visit(ComPortDevice(devices, device, std::move(name)))) {
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(devices);
}

}  // namespace velmora::device
