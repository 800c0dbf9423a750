#include "Demodulators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>

namespace velmora::transponder {

namespace {

// Phases are tried this many samples apart: a bit of 32 or more samples read one sample off its
// edge still gives the same bit.
constexpr int kPhaseStep = 2;

std::vector<double>& Sized(std::vector<double>& buffer, std::size_t size) {
    buffer.resize(size);
    return buffer;
}

// Running sums, so that any stretch of samples sums in constant time.
const std::vector<double>& PrefixSums(const std::vector<double>& values,
                                      DemodulatorWorkspace& workspace) {
    auto& sums = workspace.Sums(values.size());
    sums[0] = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sums[i + 1] = sums[i] + values[i];
    }
    return sums;
}

std::vector<double>& AsDouble(const Capture& capture, DemodulatorWorkspace& workspace) {
    auto& x = workspace.Samples(capture.samples.size());
    std::copy(capture.samples.begin(), capture.samples.end(), x.begin());
    return x;
}

void AddWithInverse(std::vector<BitStream>& readings, BitStream bits) {
    readings.push_back(bits.Inverted());
    readings.push_back(std::move(bits));
}

// Energy of the capture at one sub-carrier period over a window sliding along it: entry n is for
// the window [n - half, n + half).
void SlidingEnergy(const std::vector<double>& x, int period, int half,
                   std::vector<double>& energy) {
    const std::size_t count = x.size();
    std::fill(energy.begin(), energy.end(), 0.0);
    if (count < static_cast<std::size_t>(2 * half)) {
        return;
    }
    std::vector<std::complex<double>> turn(static_cast<std::size_t>(period));
    for (int k = 0; k < period; ++k) {
        turn[static_cast<std::size_t>(k)] =
            std::polar(1.0, -2 * std::numbers::pi * k / static_cast<double>(period));
    }
    const auto term = [&](std::size_t m) { return x[m] * turn[m % turn.size()]; };
    std::complex<double> sum = 0;
    const auto w = static_cast<std::size_t>(half);
    for (std::size_t m = 0; m < 2 * w; ++m) {
        sum += term(m);
    }
    for (std::size_t n = w;; ++n) {
        energy[n] = std::norm(sum);
        if (n + w >= count) {
            break;
        }
        sum += term(n + w) - term(n - w);
    }
}

// The bit phase of a PSK capture whose sub-carrier has been turned over into a level (`sums` are
// its running sums). The phase only changes at a bit's edge, so a window laid exactly over each
// bit sums to the full level every time, while one laid half a bit off straddles every phase
// change and sums to nothing there. Such a bit is decided by whatever residue of rounding, drift
// or noise is left, and since that residue changes slowly, a run of such bits can repeat from
// frame to frame and pass for a sound frame of some other code. So the bits' edges are where the
// windows hold the most level, on average per bit; every sample offset is tried.
std::size_t StrongestPskPhase(const std::vector<double>& sums, std::size_t bit) {
    const std::size_t count = sums.size() - 1;
    std::size_t best = 0;
    double bestLevel = -1;
    for (std::size_t phase = 0; phase < bit; ++phase) {
        double level = 0;
        std::size_t bits = 0;
        for (std::size_t start = phase; start + bit <= count; start += bit, ++bits) {
            level += std::abs(sums[start + bit] - sums[start]);
        }
        if (bits > 0 && level / static_cast<double>(bits) > bestLevel) {
            bestLevel = level / static_cast<double>(bits);
            best = phase;
        }
    }
    return best;
}

}  // namespace

std::vector<double>& DemodulatorWorkspace::Samples(std::size_t samples) {
    return Sized(samples_, samples);
}
std::vector<double>& DemodulatorWorkspace::Sums(std::size_t samples) {
    return Sized(sums_, samples + 1);
}
std::vector<double>& DemodulatorWorkspace::Ones(std::size_t samples) {
    return Sized(ones_, samples);
}
std::vector<double>& DemodulatorWorkspace::Zeros(std::size_t samples) {
    return Sized(zeros_, samples);
}

std::vector<BitStream> DemodulateManchester(const Capture& capture, int rate,
                                            DemodulatorWorkspace& workspace) {
    const auto& sums = PrefixSums(AsDouble(capture, workspace), workspace);
    const auto half = static_cast<std::size_t>(rate / 2);
    const auto bit = static_cast<std::size_t>(rate);
    const std::size_t count = capture.samples.size();
    std::vector<BitStream> readings;
    for (std::size_t phase = 0; phase < bit; phase += kPhaseStep) {
        BitStream bits;
        for (std::size_t start = phase; start + bit <= count; start += bit) {
            const double first = sums[start + half] - sums[start];
            const double second = sums[start + bit] - sums[start + half];
            bits.push_back(first > second ? 1 : 0);
        }
        AddWithInverse(readings, std::move(bits));
    }
    return readings;
}

std::vector<BitStream> DemodulateFsk2a(const Capture& capture, int rate,
                                       DemodulatorWorkspace& workspace) {
    // The window holds whole periods of both sub-carriers (4 x 10, 5 x 8), so a baseline or
    // the other frequency adds nothing, and fits inside one bit of RF/50.
    constexpr int kHalfWindow = 20;
    const auto& x = AsDouble(capture, workspace);
    auto& ones = workspace.Ones(x.size());
    auto& zeros = workspace.Zeros(x.size());
    SlidingEnergy(x, 10, kHalfWindow, ones);
    SlidingEnergy(x, 8, kHalfWindow, zeros);
    const auto bit = static_cast<std::size_t>(rate);
    const std::size_t count = x.size();
    std::vector<BitStream> readings;
    for (std::size_t phase = 0; phase < bit; phase += kPhaseStep) {
        BitStream bits;
        for (std::size_t start = phase; start + bit <= count; start += bit) {
            const std::size_t middle = start + bit / 2;
            double vote = 0;
            for (std::size_t n = middle - 2; n <= middle + 2; ++n) {
                vote += ones[n] - zeros[n];
            }
            bits.push_back(vote > 0 ? 1 : 0);
        }
        readings.push_back(std::move(bits));
    }
    return readings;
}

std::vector<BitStream> DemodulatePsk1(const Capture& capture, int rate,
                                      DemodulatorWorkspace& workspace) {
    auto& x = AsDouble(capture, workspace);
    for (std::size_t n = 1; n < x.size(); n += 2) {
        x[n] = -x[n];
    }
    const auto& sums = PrefixSums(x, workspace);
    const auto bit = static_cast<std::size_t>(rate);
    const std::size_t edge = StrongestPskPhase(sums, bit);
    // The samples right at a phase change are neither one phase nor the other.
    constexpr std::size_t kEdge = 2;
    const std::size_t count = x.size();
    std::vector<BitStream> readings;
    // Each window still inside its bit is another reading worth trying when noise spoils one.
    for (const std::size_t shift : {bit - kEdge, std::size_t{0}, kEdge}) {
        BitStream bits;
        for (std::size_t start = (edge + shift) % bit; start + bit <= count; start += bit) {
            bits.push_back(sums[start + bit - kEdge] - sums[start + kEdge] > 0 ? 1 : 0);
        }
        AddWithInverse(readings, std::move(bits));
    }
    return readings;
}

}  // namespace velmora::transponder
