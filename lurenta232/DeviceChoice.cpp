#include "DeviceChoice.h"

#include <array>
#include <cstdio>

#include "ChameleonBackend.h"
#include "NativeBackend.h"
#include "Proxmark3Backend.h"

namespace velmora::device {
namespace {

struct KnownDevice {
    UsbIds ids;
    ReaderKind device;
};
// The USB IDs the devices' own udev rules name (lurenta232/PORTS.md): the open Proxmark3
// firmware's three, the Chameleon Ultra's one.
constexpr std::array<KnownDevice, 4> kKnownDevices{{{{0x9AC4, 0x4B8F}, ReaderKind::Proxmark3},
                                                    {{0x2D2D, 0x504D}, ReaderKind::Proxmark3},
                                                    {{0x502D, 0x502D}, ReaderKind::Proxmark3},
                                                    {{0x6868, 0x8686}, ReaderKind::Chameleon}}};

std::string Hex4(std::uint16_t value) {
    std::array<char, 5> text{};
    std::snprintf(text.data(), text.size(), "%04x", value);
    return text.data();
}

}  // namespace

BackendChoice ChooseBackend(const ReaderSettings& settings, const std::optional<UsbIds>& usb) {
    switch (settings.device) {
        case ReaderKind::Native:
            return {ReaderKind::Native, "[Reader] Device=native"};
        case ReaderKind::Proxmark3:
            return {ReaderKind::Proxmark3, "[Reader] Device=proxmark3"};
        case ReaderKind::Chameleon:
            return {ReaderKind::Chameleon, "[Reader] Device=chameleon"};
        case ReaderKind::Auto:
            break;
    }
    if (!usb) {
        return {ReaderKind::Native, "[Reader] Device=auto and the port has no USB IDs"};
    }
    const auto ids = Hex4(usb->vendor) + ":" + Hex4(usb->product);
    for (const auto& known : kKnownDevices) {
        if (known.ids.vendor == usb->vendor && known.ids.product == usb->product) {
            return {known.device, "[Reader] Device=auto and USB IDs " + ids};
        }
    }
    return {ReaderKind::Native, "[Reader] Device=auto and USB IDs " + ids + " of no known device"};
}

std::unique_ptr<Backend> MakeBackend(const BackendChoice& choice, const ReaderSettings& settings) {
    if (choice.device == ReaderKind::Proxmark3) {
        return std::make_unique<Proxmark3Backend>(settings.password);
    }
    if (choice.device == ReaderKind::Chameleon) {
        return std::make_unique<ChameleonBackend>(settings.password);
    }
    return std::make_unique<NativeBackend>();
}

}  // namespace velmora::device
