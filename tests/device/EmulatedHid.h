#pragma once

// The HID writer's emulation behind the device library's feature-report seam, in the test's own
// process.

#include <memory>
#include <string>

#include "Codes.h"
#include "FeatureReportLink.h"
#include "IdrwHidFirmware.h"
#include "SerialLink.h"

namespace velmora::testing {

class EmulatedHid final : public device::FeatureReportLink {
  public:
    explicit EmulatedHid(sim::IdrwHidFirmware& firmware) : firmware_(firmware) {}

    void SendFeature(std::span<const std::uint8_t> report) override {
        firmware_.SetFeature(report);
    }
    std::vector<std::uint8_t> GetFeature(std::uint8_t reportId, std::size_t max) override {
        auto report = firmware_.GetFeature(reportId);
        report.resize(std::min(report.size(), max));
        return report;
    }
    std::string Where() const override { return "the emulation"; }

  private:
    sim::IdrwHidFirmware& firmware_;
};

// An opener that hands out the emulation while `present` is true, and otherwise finds nothing.
inline device::FeatureReportOpener EmulationOpener(sim::IdrwHidFirmware& firmware,
                                                   const bool& present) {
    return [&firmware, &present](std::uint16_t, std::uint16_t,
                                 const std::string&) -> std::unique_ptr<device::FeatureReportLink> {
        if (!present) {
            throw device::LinkError(protocol::kResultOpenFailed, "no HID writer plugged in");
        }
        return std::make_unique<EmulatedHid>(firmware);
    };
}

inline device::FeatureReportOpener EmulationOpener(sim::IdrwHidFirmware& firmware) {
    return [&firmware](std::uint16_t, std::uint16_t, const std::string&) {
        return std::unique_ptr<device::FeatureReportLink>(std::make_unique<EmulatedHid>(firmware));
    };
}

}  // namespace velmora::testing
