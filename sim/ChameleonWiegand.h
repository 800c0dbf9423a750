#pragma once

#include <cstdint>
#include <optional>

#include "ChameleonHid.h"
#include "Encodings.h"

namespace velmora::sim {

// The Chameleon Ultra firmware's table of Wiegand layouts (v2.1.0 on), for the layouts of 26,
// 34 and 37 bits the emulation models: H10301, H10306, N10002, H10320, H10302, H10304, P10004
// (lurenta232/devices/CHAMELEON-ULTRA.md). The firmware knows thirty; a layout missing here is
// one the emulation cannot read or write, never one it reads differently.

// What the firmware's HID scan makes of a card's Wiegand bits: with `hint` 0 the first layout of
// the card's length whose checks pass, in the firmware's table order; otherwise only the layout
// the hint names. nullopt: the firmware finds no card (it keeps listening until its time-out).
std::optional<protocol::chameleon::HidId> UnpackWiegand(const transponder::WiegandFrame& frame,
                                                        std::uint8_t hint);

// The Wiegand bits the firmware's HID clone packs for `id`; nullopt for a layout the emulation
// does not model.
std::optional<transponder::WiegandFrame> PackWiegand(const protocol::chameleon::HidId& id);

// Layouts the firmware's table holds in a release that has HID Prox: 1..30, and ACTPHID (42)
// from v2.2.0.
bool FirmwareKnowsLayout(std::uint8_t format, bool withActProx);

}  // namespace velmora::sim
