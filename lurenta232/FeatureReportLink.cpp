#include "FeatureReportLink.h"

#include <system_error>

namespace velmora::device {

std::unique_ptr<FeatureReportLink> OpenFeatureReportDevice(std::uint16_t vendor,
                                                           std::uint16_t product,
                                                           const std::string& path) {
    std::error_code ignored;
    if (!path.empty() && std::filesystem::is_socket(path, ignored)) {
        return OpenVirtualHid(path);
    }
    return OpenHidDevice(vendor, product, path);
}

}  // namespace velmora::device
