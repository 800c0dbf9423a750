#include "FieldPresence.h"

#include <algorithm>
#include <cstdint>

namespace velmora::transponder {

namespace {
constexpr int kNoiseAmplitude = 8;
}

bool FieldIsEmpty(const Capture& capture) {
    if (capture.samples.empty()) {
        return true;
    }
    std::int64_t sum = 0;
    int highest = -128;
    for (const auto sample : capture.samples) {
        sum += sample;
        highest = std::max<int>(highest, sample);
    }
    const auto mean = static_cast<double>(sum) / static_cast<double>(capture.samples.size());
    return highest - mean < kNoiseAmplitude;
}

}  // namespace velmora::transponder
