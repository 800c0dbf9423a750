#include "DeviceChoice.h"

#include <array>
#include <cstdio>

#include "ChameleonBackend.h"
#include "NativeBackend.h"
#include "Proxmark3Backend.h"

namespace velmora::device {
namespace {

// The USB IDs the open firmware's udev rules name for the Proxmark3 (lurenta232/PROTOCOL.md).
constexpr std::array<UsbIds, 3> kProxmark3Ids{
    {{0x9AC4, 0x4B8F}, {0x2D2D, 0x504D}, {0x502D, 0x502D}}};
// The Chameleon Ultra's, from its own udev rules (lurenta232/PROTOCOL.md).
constexpr UsbIds kChameleonIds{0x6868, 0x8686};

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
    for (const auto& known : kProxmark3Ids) {
        if (known.vendor == usb->vendor && known.product == usb->product) {
            return {ReaderKind::Proxmark3, "[Reader] Device=auto and USB IDs " + ids};
        }
    }
    if (usb->vendor == kChameleonIds.vendor && usb->product == kChameleonIds.product) {
        return {ReaderKind::Chameleon, "[Reader] Device=auto and USB IDs " + ids};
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
