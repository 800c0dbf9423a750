#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Capture.h"
#include "Transponder.h"

namespace velmora::transponder {

// What a real capture suffers on its way from the card to the sampler. The defaults give a clean
// capture that starts at the beginning of the card's answer.
struct Impairments {
    std::uint64_t seed = 1;         // for the start phase, the drift's phase and the noise
    bool randomStartPhase = false;  // start anywhere in the card's answer, mid-bit included
    double amplitude = 60;          // peak of the clean signal, in sample units
    double dcOffset = 0;
    double driftAmplitude = 0;    // a slow swing of the baseline: a sine of this amplitude
    double driftPeriod = 20000;   // ... and this period, in samples
    double clipLevel = 127;       // samples beyond plus or minus this are cut off
    bool inverted = false;        // the sampler sees the signal upside down
    std::optional<double> snrDb;  // white Gaussian noise: signal power over noise power
    double clockError = 0;        // the sampler's clock against the card's, e.g. 0.002 = 0.2 %
};

// `samples` samples of what `card` sends in regular-read mode, as its block 0 configures it:
// Manchester (a 1 is high in the first half of its bit), FSK2a (a 1 is a sub-carrier of period
// 10 carrier cycles, a 0 of period 8), or PSK1 with the sub-carrier at RF/2 (the phase follows the
// bit). Throws std::invalid_argument when the card does not read (an unreadable block 0) or sends
// in a modulation not modelled here.
Capture Modulate(const Transponder& card, std::size_t samples, const Impairments& impairments = {});

}  // namespace velmora::transponder
