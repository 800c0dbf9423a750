#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Capture.h"
#include "CardModel.h"
#include "Demodulators.h"

namespace velmora::transponder {

// Reads captures one after another in the same memory (see DemodulatorWorkspace): what a device
// that polls keeps. The functions below make one for a single capture.
class CaptureReader {
  public:
    // Every data rate the family's cards answer at is tried (EM: RF/64, RF/32, RF/16); the rate
    // the card was found at goes to `dataRate` when asked for.
    std::optional<CardReading> Read(const Capture& capture, Family family, int* dataRate = nullptr);
    std::vector<CardReading> ReadAnyFamily(const Capture& capture);

  private:
    DemodulatorWorkspace workspace_;
};

// Reads `capture` as a card of `family` sends it (EM-Marine: Manchester RF/64, RF/32 or RF/16,
// HID: FSK2a RF/50, Motorola: PSK1 RF/32), trying every bit phase and polarity the demodulator
// offers. nullopt
// ("no card") unless a frame is found, and also when two readings disagree: a wrong code is
// worse than none.
std::optional<CardReading> ReadCapture(const Capture& capture, Family family);

// Every family that reads; a sound capture gives one reading.
std::vector<CardReading> ReadCaptureAnyFamily(const Capture& capture);

// As the card tool prints it: "EM-Marine 0F0368568B", "HID 26 facility 118 card 1603",
// "Motorola facility 258 card 2".
std::string DescribeReading(const CardReading& reading);

}  // namespace velmora::transponder
