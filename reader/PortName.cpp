#include "PortName.h"

#include <array>
#include <cstdio>

#include "DeviceChoice.h"
#include "ReaderSettings.h"

namespace velmora {
namespace {

std::string UsbText(const device::UsbIds& usb) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "USB %04x:%04x", usb.vendor, usb.product);
    return text.data();
}

// The reader-writers that the library tells apart by their USB IDs, by the names they are sold
// under.
const char* KnownDeviceName(ReaderKind kind) {
    switch (kind) {
        case ReaderKind::Proxmark3:
            return "Proxmark3";
        case ReaderKind::Chameleon:
            return "Chameleon Ultra";
        case ReaderKind::Flipper:
            return "Flipper Zero";
        case ReaderKind::Auto:
        case ReaderKind::Native:
        case ReaderKind::Virtual:
        // The desk writers are chosen by name only: the serial one's IDs are its adapter's.
        case ReaderKind::Idrw:
        case ReaderKind::IdrwSerial:
            break;
    }
    return nullptr;
}

}  // namespace

std::string PortLabel(const PortFacts& facts) {
    if (!facts.present) {
        return "нет такого порта";
    }
    if (facts.usb) {
        // The library's own choice with [Reader] Device=auto, so the label and the device the
        // library will talk to cannot disagree.
        const auto choice = device::ChooseBackend(ReaderSettings{}, facts.usb);
        if (const char* known = KnownDeviceName(choice.device)) {
            return std::string(known) + " (" + UsbText(*facts.usb) + ")";
        }
    }
    auto text = facts.name.empty() ? std::string("последовательный порт") : facts.name;
    if (facts.usb) {
        text += " (" + UsbText(*facts.usb) + ")";
    }
    return text;
}

}  // namespace velmora
