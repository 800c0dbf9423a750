#include "DeviceChoice.h"

#include <array>
#include <cstdio>

#include "ChameleonBackend.h"
#include "FlipperBackend.h"
#include "IdrwSerialBackend.h"
#include "IdrwSerialFrame.h"
#include "NativeBackend.h"
#include "Proxmark3Backend.h"

namespace velmora::device {
namespace {

struct KnownDevice {
    std::uint16_t vendor;
    std::uint16_t product;
    ReaderKind device;
    // Where the IDs are not the device's own, the manufacturer string it gives as well.
    const char* manufacturer = nullptr;
};
// The USB IDs the devices' own udev rules and firmware name (lurenta232/PORTS.md): the open
// Proxmark3 firmware's three, the Chameleon Ultra's one, and the Flipper Zero's, which are
// STMicroelectronics' IDs for any virtual COM port of its chips, so only with the Flipper's
// manufacturer string.
constexpr std::array<KnownDevice, 5> kKnownDevices{
    {{0x9AC4, 0x4B8F, ReaderKind::Proxmark3},
     {0x2D2D, 0x504D, ReaderKind::Proxmark3},
     {0x502D, 0x502D, ReaderKind::Proxmark3},
     {0x6868, 0x8686, ReaderKind::Chameleon},
     {0x0483, 0x5740, ReaderKind::Flipper, "Flipper Devices Inc."}}};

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
        case ReaderKind::Flipper:
            return {ReaderKind::Flipper, "[Reader] Device=flipper"};
        case ReaderKind::Virtual:
            // The training reader is the virtual reader-writer, which speaks the library's own
            // protocol.
            return {ReaderKind::Native, "[Reader] Device=virtual: the training reader, no port"};
        case ReaderKind::IdrwSerial:
            return {ReaderKind::IdrwSerial, "[Reader] Device=idrw-serial"};
        case ReaderKind::Idrw:
            return {ReaderKind::Idrw, "[Reader] Device=idrw"};
        case ReaderKind::Auto:
            break;
    }
    if (!usb) {
        return {ReaderKind::Native, "[Reader] Device=auto and the port has no USB IDs"};
    }
    const auto ids = Hex4(usb->vendor) + ":" + Hex4(usb->product);
    for (const auto& known : kKnownDevices) {
        if (known.vendor != usb->vendor || known.product != usb->product) {
            continue;
        }
        if (known.manufacturer == nullptr) {
            return {known.device, "[Reader] Device=auto and USB IDs " + ids};
        }
        if (usb->manufacturer == known.manufacturer) {
            return {known.device, "[Reader] Device=auto, USB IDs " + ids + " and manufacturer " +
                                      usb->manufacturer};
        }
        return {ReaderKind::Native,
                "[Reader] Device=auto and USB IDs " + ids + " of a manufacturer other than " +
                    known.manufacturer + " (" +
                    (usb->manufacturer.empty() ? "none given" : usb->manufacturer) + ")"};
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
    if (choice.device == ReaderKind::Flipper) {
        return std::make_unique<FlipperBackend>();
    }
    if (choice.device == ReaderKind::IdrwSerial) {
        return std::make_unique<IdrwSerialBackend>(settings.blank);
    }
    return std::make_unique<NativeBackend>();
}

int LineSpeed(const ReaderSettings& settings, int portRecordBaud) {
    // The serial writer's line speed is its own; the port record's is the native reader's.
    return settings.device == ReaderKind::IdrwSerial ? protocol::idrw::kSerialBaud : portRecordBaud;
}

}  // namespace velmora::device
