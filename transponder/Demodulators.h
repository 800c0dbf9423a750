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
#include <vector>

#include "BitStream.h"
#include "Capture.h"

namespace velmora::transponder {

// The memory the demodulators work in, as long as a capture. A reader that polls keeps one and
// hands it to every call, so that a capture costs no fresh memory: a buffer past the allocator's
// threshold comes from the system anew each time and is paid for page by page.
class DemodulatorWorkspace {
  public:
    // The buffers, each sized for `samples` (and sums one more); their old contents are garbage.
    std::vector<double>& Samples(std::size_t samples);
    std::vector<double>& Sums(std::size_t samples);
    std::vector<double>& Ones(std::size_t samples);
    std::vector<double>& Zeros(std::size_t samples);

  private:
    std::vector<double> samples_, sums_, ones_, zeros_;
};

// Manchester at RF/`rate`: a bit whose first half carries more signal than its second is a 1.
// Comparing the halves of one bit, rather than a sample with a threshold, is blind to the
// baseline and to the sag.
std::vector<BitStream> DemodulateManchester(const Capture& capture, int rate,
                                            DemodulatorWorkspace& workspace);

// FSK2a at RF/`rate`: a sub-carrier of period 10 carrier cycles is a 1, of period 8 a 0. Each bit
// is decided by which of the two frequencies holds more energy around its middle.
std::vector<BitStream> DemodulateFsk2a(const Capture& capture, int rate,
                                       DemodulatorWorkspace& workspace);

// PSK1 at RF/`rate` with the sub-carrier at RF/2: every other sample is turned over, which brings
// the sub-carrier down to a level whose sign is the bit (or its inverse) and pushes a baseline up
// to half the sampling rate, where a bit's sum cancels it. Only windows that lie inside the bits,
// with their edges found from the whole capture, are read: one straddling a phase change gives
// bits that nothing in the signal decides.
std::vector<BitStream> DemodulatePsk1(const Capture& capture, int rate,
                                      DemodulatorWorkspace& workspace);

}  // namespace velmora::transponder
