// A build for a system whose HID twin is not written yet: the HID writer cannot be opened there,
// and says so, while every serial device works as ever.
#include "Codes.h"
#include "FeatureReportLink.h"
#include "SerialLink.h"

namespace velmora::device {

std::unique_ptr<FeatureReportLink> OpenHidDevice(std::uint16_t, std::uint16_t, const std::string&) {
    throw LinkError(protocol::kResultOpenFailed, "this build of the library has no HID support");
}

std::unique_ptr<FeatureReportLink> OpenVirtualHid(const std::filesystem::path&) {
    throw LinkError(protocol::kResultOpenFailed, "this build of the library has no HID support");
}

}  // namespace velmora::device
