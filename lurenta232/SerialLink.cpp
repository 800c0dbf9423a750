#include "SerialLink.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace velmora::device {
namespace {

// Linux numbers the slave sides of pseudo-terminals with these major device numbers.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

bool IsPseudoTerminal(const std::filesystem::path& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const auto deviceMajor = major(info.st_rdev);
    return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

}  // namespace

std::unique_ptr<SerialLink> OpenSerialLink(const std::filesystem::path& device, int baud) {
    if (IsPseudoTerminal(device)) {
        return OpenPseudoTerminalLink(device, baud);
    }
    return OpenSerialPortLibraryLink(device, baud);
}

}  // namespace velmora::device
