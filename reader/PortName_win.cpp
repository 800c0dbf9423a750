// What Windows calls the device on COMn: the Ports class of the device manager, whose entries
// carry the name the driver gives ("USB Serial Port (COM3)") and the bus's hardware IDs.
#include <cwctype>
#include <vector>

#include "ComPorts_win.h"
#include "PortName.h"
#include "WindowsError.h"

namespace velmora {
namespace {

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
    device::ForEachComPort([&](const device::ComPortDevice& entry) {
        if (::_wcsicmp(entry.Name().c_str(), port.c_str()) != 0) {
            return true;
        }
        auto name = entry.Property(SPDRP_FRIENDLYNAME);
        if (name.empty()) {
            name = entry.Property(SPDRP_DEVICEDESC);
        }
        facts.present = true;
        facts.name = device::Narrow(WithoutPortSuffix(name, port));
        return false;
    });
    if (!facts.present) {
        // A port that no driver of the device manager announces (a redirected or virtual one)
        // still has its name in the device namespace when it can be opened.
        std::vector<wchar_t> target(1024);
        if (::QueryDosDeviceW(port.c_str(), target.data(), static_cast<DWORD>(target.size())) !=
            0) {
            facts.present = true;
            facts.name = device::Narrow(target.data());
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
