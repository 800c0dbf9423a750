#include "Demodulators.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace velmora::transponder {

namespace {

// Phases are tried this many samples apart: a bit of 32 or more samples read one sample off its
// edge still gives the same bit.
constexpr int kPhaseStep = 2;

// How many bits a stream whose first bit starts at `first` takes from `count` samples.
std::size_t BitsFrom(std::size_t first, std::size_t bit, std::size_t count) {
    return count >= first + bit ? (count - first - bit) / bit + 1 : 0;
}

// The bit streams of one call, one per phase (each with its inverse in front when asked), sized
// up front and filled in place as a pass along the capture decides their bits in any order of
// phases.
class PhaseStreams {
  public:
    // `firstOf(phase)`: where the phase's first bit starts.
    template <typename FirstOf>
    PhaseStreams(DemodulatorReadings& readings, std::size_t phases, bool withInverse,
                 std::size_t bit, std::size_t count, FirstOf firstOf)
        : withInverse_(withInverse) {
        auto& streams = readings.streams;
        streams.resize(phases * (withInverse ? 2 : 1));
        readings.bits.resize(streams.size());
        bits_ = readings.bits.data();
        for (std::size_t phase = 0; phase < phases; ++phase) {
            const auto size = BitsFrom(firstOf(phase), bit, count);
            for (std::size_t copy = 0; copy < (withInverse ? 2U : 1U); ++copy) {
                auto& stream = streams[phase * (withInverse ? 2 : 1) + copy];
                stream.resize(size, 0);
                bits_[phase * (withInverse ? 2 : 1) + copy] = stream.data();
            }
        }
    }
    // Bit `k` of the phase's stream.
    void Set(std::size_t phase, std::size_t k, std::uint8_t bit) {
        // Both places are taken before either is written: a byte written may alias anything, the
        // table of places included, and would make the compiler read it again.
        if (withInverse_) {
            std::uint8_t* const inverse = bits_[2 * phase];
            std::uint8_t* const plain = bits_[2 * phase + 1];
            inverse[k] = bit ^ 1U;
            plain[k] = bit;
        } else {
            bits_[phase][k] = bit;
        }
    }

  private:
    bool withInverse_;
    std::uint8_t** bits_;
};

// The PSK capture with its sub-carrier turned over into a level: every other sample negated.
int Turned(const Capture& capture, std::size_t n) {
    const int sample = capture.samples[n];
    return (n & 1U) != 0 ? -sample : sample;
}

// The turned-over samples [first, last) summed: pairs of a sample and the negated next one.
std::int32_t TurnedSum(const Capture& capture, std::size_t first, std::size_t last) {
    const std::int8_t* x = capture.samples.data();
    std::int32_t sum = 0;
    std::size_t n = first;
    for (; n + 1 < last; n += 2) {
        sum += x[n] - x[n + 1];
    }
    if (n < last) {
        sum += x[n];
    }
    return (first & 1U) != 0 ? -sum : sum;
}

// The bit phase of a PSK capture whose sub-carrier has been turned over into a level. The phase
// only changes at a bit's edge, so a window laid exactly over each bit sums to the full level
// every time, while one laid half a bit off straddles every phase change and sums to nothing
// there. Such a bit is decided by whatever residue of rounding, drift or noise is left, and since
// that residue changes slowly, a run of such bits can repeat from frame to frame and pass for a
// sound frame of some other code. So the bits' edges are where the windows hold the most level,
// on average per bit; every sample offset is tried, all in one pass of a window sliding along.
std::size_t StrongestPskPhase(const Capture& capture, std::size_t bit,
                              std::vector<std::int64_t>& levels,
                              std::vector<std::int64_t>& windows) {
    const std::size_t count = capture.samples.size();
    levels.assign(bit, 0);
    windows.assign(bit, 0);
    if (count >= bit) {
        std::int64_t window = TurnedSum(capture, 0, bit);
        for (std::size_t start = 0, phase = 0;; ++start) {
            levels[phase] += std::abs(window);
            ++windows[phase];
            if (start + bit >= count) {
                break;
            }
            window += Turned(capture, start + bit) - Turned(capture, start);
            phase = phase + 1 == bit ? 0 : phase + 1;
        }
    }
    std::size_t best = 0;
    double bestLevel = -1;
    for (std::size_t phase = 0; phase < bit; ++phase) {
        const auto bits = windows[phase];
        if (bits > 0 &&
            static_cast<double>(levels[phase]) / static_cast<double>(bits) > bestLevel) {
            bestLevel = static_cast<double>(levels[phase]) / static_cast<double>(bits);
            best = phase;
        }
    }
    return best;
}

// A DFT bin of one sub-carrier period over a window sliding along the capture, one sample at a
// time: Energy() is for the window [n - half, n + half) once the window has reached n.
class SlidingBin {
  public:
    SlidingBin(int period, int half) : period_(static_cast<std::size_t>(period)), half_(half) {
        for (int k = 0; k < period; ++k) {
            turn_[static_cast<std::size_t>(k)] =
                std::polar(1.0, -2 * std::numbers::pi * k / static_cast<double>(period));
        }
    }
    // The window over the first 2 * half samples; the next Slide() moves it on by one.
    void Start(const Capture& capture) {
        sum_ = 0;
        for (std::size_t m = 0; m < 2 * half_; ++m) {
            sum_ += static_cast<double>(capture.samples[m]) * turn_[m % period_];
        }
        entering_ = 2 * half_;
        enteringTurn_ = entering_ % period_;
        leavingTurn_ = 0;
    }
    void Slide(const Capture& capture) {
        const std::size_t leaving = entering_ - 2 * half_;
        sum_ += static_cast<double>(capture.samples[entering_]) * turn_[enteringTurn_] -
                static_cast<double>(capture.samples[leaving]) * turn_[leavingTurn_];
        ++entering_;
        enteringTurn_ = enteringTurn_ + 1 == period_ ? 0 : enteringTurn_ + 1;
        leavingTurn_ = leavingTurn_ + 1 == period_ ? 0 : leavingTurn_ + 1;
    }
    double Energy() const { return std::norm(sum_); }

  private:
    std::array<std::complex<double>, 10> turn_{};
    std::size_t period_;
    std::size_t half_;
    std::complex<double> sum_ = 0;
    // The sample the next slide takes in, and the turns of it and of the one it lets go.
    std::size_t entering_ = 0;
    std::size_t enteringTurn_ = 0;
    std::size_t leavingTurn_ = 0;
};

}  // namespace

const std::vector<BitStream>& DemodulateManchester(const Capture& capture, int rate,
                                                   DemodulatorWorkspace& workspace) {
    // The sum of the half-bit that starts at i follows from the one that starts at i - step, and
    // a bit that starts at i - H (H = rate / 2) compares the sums at i - H and i: the last H /
    // step sums are all a pass along the capture keeps. Where bits and half-bits are whole steps
    // of kPhaseStep (every rate a card uses), the pass moves by that step; else by one sample.
    const auto half = static_cast<std::size_t>(rate / 2);
    const auto bit = static_cast<std::size_t>(rate);
    const std::size_t count = capture.samples.size();
    const std::size_t phases = (bit + kPhaseStep - 1) / kPhaseStep;
    PhaseStreams streams(workspace.readings_, phases, true, bit, count,
                         [](std::size_t phase) { return phase * kPhaseStep; });
    if (half == 0 || count < half) {
        return workspace.readings_.streams;
    }
    const std::size_t step = half % kPhaseStep == 0 && bit % kPhaseStep == 0 ? kPhaseStep : 1;
    auto& ring = workspace.halfBits_;
    ring.assign(half / step, 0);
    std::int32_t sum = 0;
    for (std::size_t n = 0; n < half; ++n) {
        sum += capture.samples[n];
    }
    // Counters that wrap instead of remainders: at = (i / step) modulo the ring (where the sum at
    // i - H is, and the one at i goes), phase and k = (i - H) modulo and over the bit.
    std::size_t at = 0;
    std::size_t phase = 0;
    std::size_t k = 0;
    for (std::size_t i = 0;; i += step) {
        const std::int32_t oldest = ring[at];  // the sum at i - H, once i >= H
        ring[at] = sum;
        if (i >= half) {
            if (phase % kPhaseStep == 0) {
                streams.Set(phase / kPhaseStep, k, oldest > sum ? 1 : 0);
            }
            phase += step;
            if (phase == bit) {
                phase = 0;
                ++k;
            }
        }
        if (i + step + half > count) {
            break;
        }
        at = at + 1 == ring.size() ? 0 : at + 1;
        for (std::size_t n = i; n < i + step; ++n) {
            sum += capture.samples[n + half] - capture.samples[n];
        }
    }
    return workspace.readings_.streams;
}

const std::vector<BitStream>& DemodulateFsk2a(const Capture& capture, int rate,
                                              DemodulatorWorkspace& workspace) {
    // The window holds whole periods of both sub-carriers (4 x 10, 5 x 8), so a baseline or
    // the other frequency adds nothing, and fits inside one bit of RF/50.
    constexpr int kHalfWindow = 20;
    constexpr std::size_t kVote = 5;  // energies around a bit's middle that decide it
    const auto bit = static_cast<std::size_t>(rate);
    const auto w = static_cast<std::size_t>(kHalfWindow);
    const std::size_t count = capture.samples.size();
    PhaseStreams streams(workspace.readings_, (bit + kPhaseStep - 1) / kPhaseStep, false, bit,
                         count, [](std::size_t phase) { return phase * kPhaseStep; });
    SlidingBin ones(10, kHalfWindow);
    SlidingBin zeros(8, kHalfWindow);
    const bool windows = count >= 2 * w;
    if (windows) {
        ones.Start(capture);
        zeros.Start(capture);
    }
    // The last differences of the two energies, at n modulo the ring's size (a power of two, at
    // least kVote); outside the windows' reach 0.
    constexpr std::size_t kRing = 8;
    static_assert(kRing >= kVote && (kRing & (kRing - 1)) == 0);
    std::array<double, kRing> difference{};
    std::size_t phase = 0;  // of the bit whose middle is n - 2, once there is one
    std::size_t k = 0;      // and its place in its phase's stream
    for (std::size_t n = 0; n < count + kVote; ++n) {
        double d = 0;
        if (windows && n >= w && n + w <= count) {
            if (n > w) {
                ones.Slide(capture);
                zeros.Slide(capture);
            }
            d = ones.Energy() - zeros.Energy();
        }
        difference[n & (kRing - 1)] = d;
        // The bit whose middle is n - 2 now has its five energies.
        if (n < bit / 2 + kVote / 2) {
            continue;
        }
        if (n - kVote / 2 - bit / 2 + bit > count) {
            break;
        }
        if (phase % kPhaseStep == 0) {
            double vote = 0;  // summed oldest first
            for (std::size_t at = n + 1 - kVote; at <= n; ++at) {
                vote += difference[at & (kRing - 1)];
            }
            streams.Set(phase / kPhaseStep, k, vote > 0 ? 1 : 0);
        }
        if (++phase == bit) {
            phase = 0;
            ++k;
        }
    }
    return workspace.readings_.streams;
}

const std::vector<BitStream>& DemodulatePsk1(const Capture& capture, int rate,
                                             DemodulatorWorkspace& workspace) {
    const auto bit = static_cast<std::size_t>(rate);
    const std::size_t edge = StrongestPskPhase(capture, bit, workspace.levels_, workspace.windows_);
    // The samples right at a phase change are neither one phase nor the other.
    constexpr std::size_t kEdge = 2;
    const std::size_t count = capture.samples.size();
    // Each window still inside its bit is another reading worth trying when noise spoils one.
    const std::array<std::size_t, 3> shifts{bit - kEdge, 0, kEdge};
    const auto firstOf = [&](std::size_t reading) { return (edge + shifts[reading]) % bit; };
    PhaseStreams streams(workspace.readings_, shifts.size(), true, bit, count, firstOf);
    for (std::size_t reading = 0; reading < shifts.size(); ++reading) {
        std::size_t k = 0;
        for (std::size_t start = firstOf(reading); start + bit <= count; start += bit, ++k) {
            const std::int32_t level = TurnedSum(capture, start + kEdge, start + bit - kEdge);
            streams.Set(reading, k, level > 0 ? 1 : 0);
        }
    }
    return workspace.readings_.streams;
}

}  // namespace velmora::transponder
