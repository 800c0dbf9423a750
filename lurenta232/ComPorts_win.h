#pragma once

// The device manager's Ports class, which both the library and the parameters dialog read.
#include <windows.h>
// SetupAPI after windows.h, which it builds on.
#include <setupapi.h>

#include <functional>
#include <string>
#include <utility>

namespace velmora::device {

// UTF-16 text as UTF-8.
std::string Narrow(const std::wstring& wide);

// A present port device whose name is "COMn", while the enumeration that found it lasts.
class ComPortDevice {
  public:
    ComPortDevice(HDEVINFO devices, SP_DEVINFO_DATA& device, std::wstring name)
        : devices_(devices), device_(&device), name_(std::move(name)) {}

    const std::wstring& Name() const { return name_; }
    // A registry property as text: for a list (the hardware IDs) every entry, joined by blanks.
    std::wstring Property(DWORD property) const;

  private:
    HDEVINFO devices_;
    SP_DEVINFO_DATA* device_;
    std::wstring name_;
};

// Calls `visit` for each present COM port device until it returns false; a printer port is none.
void ForEachComPort(const std::function<bool(const ComPortDevice&)>& visit);

}  // namespace velmora::device
