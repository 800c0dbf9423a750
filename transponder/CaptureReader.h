#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Capture.h"
#include "CardModel.h"

namespace velmora::transponder {

// Reads `capture` as a card of `family` sends it (EM-Marine: Manchester RF/64, HID: FSK2a RF/50,
// Motorola: PSK1 RF/32), trying every bit phase and polarity the demodulator offers. nullopt
// ("no card") unless a frame is found, and also when two readings disagree: a wrong code is
// worse than none.
std::optional<CardReading> ReadCapture(const Capture& capture, Family family);

// Every family that reads; a sound capture gives one reading.
std::vector<CardReading> ReadCaptureAnyFamily(const Capture& capture);

// As the card tool prints it: "EM-Marine 0F0368568B", "HID 26 facility 118 card 1603",
// "Motorola facility 258 card 2".
std::string DescribeReading(const CardReading& reading);

}  // namespace velmora::transponder
