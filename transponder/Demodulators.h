#pragma once

// Samples to bits, one demodulator per modulation; which card format the bits carry is the
// decoders' business (FrameSearch.h). A capture's bit clock phase is unknown and for Manchester
// and PSK so is its polarity, so each demodulator hands back every reading worth trying: one bit
// stream per bit phase it tried, and for those two modulations each also inverted. Only whole
// bits inside the capture are in a stream.
//
// What real captures need (measured on public ones): the baseline wanders and differs from card
// to card, the level sags within a half-bit, amplitudes run from about 15 to beyond the sampler's
// range (clipped), and the bit timing is exact, so a fixed bit period with a search over its
// phase finds the bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "Capture.h"

namespace velmora::transponder {

class DemodulatorWorkspace;

// Each demodulator reads the capture in place, in one pass or a few, and keeps no more than a bit
// or two of state besides the bit streams it hands back; they live in the workspace until its
// next use. A capture thus costs no memory its own size: a program that reads one capture and
// ends pays for every fresh page, and a reader that polls finds its memory in place.

// Manchester at RF/`rate`: a bit whose first half carries more signal than its second is a 1.
// Comparing the halves of one bit, rather than a sample with a threshold, is blind to the
// baseline and to the sag.
const std::vector<BitStream>& DemodulateManchester(const Capture& capture, int rate,
                                                   DemodulatorWorkspace& workspace);

// FSK2a at RF/`rate`: a sub-carrier of period 10 carrier cycles is a 1, of period 8 a 0. Each bit
// is decided by which of the two frequencies holds more energy around its middle.
const std::vector<BitStream>& DemodulateFsk2a(const Capture& capture, int rate,
                                              DemodulatorWorkspace& workspace);

// PSK1 at RF/`rate` with the sub-carrier at RF/2: every other sample is turned over, which brings
// the sub-carrier down to a level whose sign is the bit (or its inverse) and pushes a baseline up
// to half the sampling rate, where a bit's sum cancels it. Only windows that lie inside the bits,
// with their edges found from the whole capture, are read: one straddling a phase change gives
// bits that nothing in the signal decides.
const std::vector<BitStream>& DemodulatePsk1(const Capture& capture, int rate,
                                             DemodulatorWorkspace& workspace);

// The bit streams of the last call, and where each one's bits are.
struct DemodulatorReadings {
    std::vector<BitStream> streams;
    std::vector<std::uint8_t*> bits;
};

// What the demodulators keep between captures: the bit streams of the last call (its readings)
// and their few bits of state, their memory reused.
class DemodulatorWorkspace {
  private:
    friend const std::vector<BitStream>& DemodulateManchester(const Capture&, int,
                                                              DemodulatorWorkspace&);
    friend const std::vector<BitStream>& DemodulateFsk2a(const Capture&, int,
                                                         DemodulatorWorkspace&);
    friend const std::vector<BitStream>& DemodulatePsk1(const Capture&, int, DemodulatorWorkspace&);

    DemodulatorReadings readings_;
    std::vector<std::int32_t> halfBits_;  // Manchester: the last half-bit sums
    std::vector<std::int64_t> levels_;    // PSK: the level of each bit phase
    std::vector<std::int64_t> windows_;   // PSK: the windows each bit phase summed
};

}  // namespace velmora::transponder
