#include "ChameleonTiming.h"

#include <bit>

#include "ReaderOperations.h"

namespace velmora::sim::chameleon {
namespace {

using std::chrono::microseconds;

// The firmware's downlink, in microseconds: start gap 30 Tc, write gap 9 Tc, the field on 24 Tc
// for a 0 and 54 Tc for a 1 (Tc = 8 us).
constexpr long kStartGap = 30 * 8;
constexpr long kWriteGap = 9 * 8;
constexpr long kZero = 24 * 8;
constexpr long kOne = 54 * 8;

microseconds Bits(int bits, int ones) {
    return microseconds(kStartGap + bits * kWriteGap + ones * kOne + (bits - ones) * kZero);
}

}  // namespace

microseconds WriteCommandTime(int block, std::uint32_t word,
                              std::optional<std::uint32_t> password) {
    // Opcode 10 (page 0), the lock bit 0, the word, three address bits.
    int bits = 2 + 1 + 32 + 3;
    int ones = 1 + std::popcount(word) + std::popcount(static_cast<unsigned>(block & 7));
    if (password) {
        bits += 32;
        ones += std::popcount(*password);
    }
    return Bits(bits, ones);
}

microseconds ResetCommandTime() {
    return Bits(2, 0);
}

microseconds RawBlockWriteTime(int block, std::uint32_t word,
                               std::optional<std::uint32_t> password) {
    return kFieldOnDelay + WriteCommandTime(block, word, password) + kAfterWrite +
           ResetCommandTime() + kAfterReset;
}

microseconds MeanScanTime(transponder::Family family) {
    const auto frame = ReadListenTime(family) / kFramesPerRead;
    return frame + frame / 2;
}

}  // namespace velmora::sim::chameleon
