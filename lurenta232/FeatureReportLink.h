#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::device {

// One open HID device spoken to through feature reports, owned for as long as the object lives.
// Failures are LinkError (SerialLink.h) with the result code they stand for; the device should
// then be dropped and opened again for the next exchange.
class FeatureReportLink {
  public:
    virtual ~FeatureReportLink() = default;

    // Sends one feature report; its first byte is the report number. Throws LinkError (253).
    virtual void SendFeature(std::span<const std::uint8_t> report) = 0;
    // The feature report `reportId` as the device gives it, at most `max` bytes with the report
    // number first. Throws LinkError (252).
    virtual std::vector<std::uint8_t> GetFeature(std::uint8_t reportId, std::size_t max) = 0;
    // Where the device was found, for the log.
    virtual std::string Where() const = 0;
};

// Opens the HID device at `path`, or the first one with the USB IDs when `path` is empty.
// Throws LinkError (254) when there is none or it cannot be opened.
using FeatureReportOpener = std::function<std::unique_ptr<FeatureReportLink>(
    std::uint16_t vendor, std::uint16_t product, const std::string& path)>;

// The system's HID devices, through hidapi.
std::unique_ptr<FeatureReportLink> OpenHidDevice(std::uint16_t vendor, std::uint16_t product,
                                                 const std::string& path);
// The virtual reader-writer's HID writer on a Unix socket.
std::unique_ptr<FeatureReportLink> OpenVirtualHid(const std::filesystem::path& socketPath);
// The virtual one where `path` names a socket, else the system's.
std::unique_ptr<FeatureReportLink> OpenFeatureReportDevice(std::uint16_t vendor,
                                                           std::uint16_t product,
                                                           const std::string& path);

}  // namespace velmora::device
