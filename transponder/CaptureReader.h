#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Capture.h"
#include "CardModel.h"
#include "Demodulators.h"

namespace velmora::transponder {

// A long capture is read in windows of kReadWindowSamples, each overlapping the one before by
// kReadWindowOverlap, so that the demodulators' memory (several times 8 bytes a sample) is that of
// one window however long the capture. The overlap holds two whole frames of the longest family on
// air (HID: 96 bits at RF/50, 9,600 samples), which a frame needs to be believed, with room for a
// bit's phase and the FSK window. Every real capture fits one window and is read whole.
inline constexpr std::size_t kReadWindowSamples = std::size_t{1} << 17;
inline constexpr std::size_t kReadWindowOverlap = std::size_t{1} << 14;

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
    Capture window_;
};

// Reads `capture` as a card of `family` sends it (EM-Marine: Manchester RF/64, RF/32 or RF/16,
// HID: FSK2a RF/50, Motorola: PSK1 RF/32), trying every bit phase and polarity the demodulator
// offers. nullopt
// ("no card") unless a frame is found, and also when two readings disagree: a wrong code is
// worse than none.
std::optional<CardReading> ReadCapture(const Capture& capture, Family family);

// Every family that reads; a sound capture gives one reading.
std::vector<CardReading> ReadCaptureAnyFamily(const Capture& capture);

// As the card tool prints it: "EM-Marine 0F0368568B (RF/64) facility 0F0368 (983912) number
// 22155", "HID 26 facility 118 card 1603", "Motorola facility 258 card 2". `dataRate` is named
// for EM-Marine when given (not 0): its cards come at more than one rate.
std::string DescribeReading(const CardReading& reading, int dataRate = 0);

}  // namespace velmora::transponder
