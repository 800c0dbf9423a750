#pragma once

#include "Capture.h"

namespace velmora::transponder {

// Whether anything answers in the field: a card, even one of no format the reader knows (a blank
// sends its configuration), lifts the samples well above their mean, while an empty field shows
// only the sampler's ripple. The Proxmark3 client calls a capture noise when its highest sample
// lies less than 8 counts above its mean (common/lfdemod.h, NOISE_AMPLITUDE_THRESHOLD); the same
// line is drawn here.
bool FieldIsEmpty(const Capture& capture);

}  // namespace velmora::transponder
