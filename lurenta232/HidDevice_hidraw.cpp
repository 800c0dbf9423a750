// The HID writer through hidapi's hidraw backend: the kernel's hidraw node, which the package's
// udev rule gives the dialout group.
#include <hidapi.h>

#include <cstdio>
#include <cwchar>

#include "Codes.h"
#include "FeatureReportLink.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "no reason given";
    }
    std::string narrow;
    for (; *text != L'\0'; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// hidapi's own state, set up once for the library's life.
bool Initialised() {
    static const bool ready = hid_init() == 0;
    return ready;
}

class HidapiDevice final : public FeatureReportLink {
  public:
    HidapiDevice(hid_device* device, std::string where)
        : device_(device), where_(std::move(where)) {}
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;
    ~HidapiDevice() override { hid_close(device_); }

    void SendFeature(std::span<const std::uint8_t> report) override {
        if (hid_send_feature_report(device_, report.data(), report.size()) < 0) {
            throw LinkError(
                protocol::kResultWriteError,
                "the HID writer takes no feature report: " + Narrow(hid_error(device_)));
        }
    }

    std::vector<std::uint8_t> GetFeature(std::uint8_t reportId, std::size_t max) override {
        std::vector<std::uint8_t> report(max, 0);
        report[0] = reportId;
        const int got = hid_get_feature_report(device_, report.data(), report.size());
        if (got < 0) {
            throw LinkError(protocol::kResultReadError, "the HID writer gives no feature report: " +
                                                            Narrow(hid_error(device_)));
        }
        report.resize(static_cast<std::size_t>(got));
        return report;
    }

    std::string Where() const override { return where_; }

  private:
    hid_device* device_;
    std::string where_;
};

}  // namespace

std::unique_ptr<FeatureReportLink> OpenHidDevice(std::uint16_t vendor, std::uint16_t product,
                                                 const std::string& path) {
    if (!Initialised()) {
        throw LinkError(protocol::kResultOpenFailed, "hidapi cannot be set up");
    }
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    hid_device* device =
        path.empty() ? hid_open(vendor, product, nullptr) : hid_open_path(path.c_str());
    if (device == nullptr) {
        throw LinkError(
            protocol::kResultOpenFailed,
            path.empty() ? std::string("no HID device with USB IDs ") + ids +
                               " can be opened: " + Narrow(hid_error(nullptr))
                         : "HID device " + path +
                               " ([Reader] Path) cannot be opened: " + Narrow(hid_error(nullptr)));
    }
    return std::make_unique<HidapiDevice>(device,
                                          path.empty() ? std::string("USB IDs ") + ids : path);
}

}  // namespace velmora::device
