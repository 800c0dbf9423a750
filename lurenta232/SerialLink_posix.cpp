#include "SerialLink.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace velmora::device {
namespace {

// Linux numbers the slave sides of pseudo-terminals with these major device numbers.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

}  // namespace

bool IsPseudoTerminal(const std::filesystem::path& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const auto deviceMajor = major(info.st_rdev);
    return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

std::unique_ptr<SerialLink> OpenSerialLink(const std::filesystem::path& device, int baud,
                                           const ConfirmTerminal& confirm) {
    if (IsPseudoTerminal(device)) {
        return OpenPseudoTerminalLink(device, baud, confirm);
    }
    return OpenSerialPortLibraryLink(device, baud);
}

}  // namespace velmora::device
