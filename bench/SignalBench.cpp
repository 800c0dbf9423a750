// The card's signal: how long reading a capture takes against the antenna time it covers (goal:
// at most 1 %), and how reading holds up in noise: per family, 1,000 synthetic captures at each
// signal-to-noise ratio, the share that reads and the count of wrong codes (goal: 0 everywhere).
// The sweep prints its table on stderr; its counters give the lowest SNR at which 99 % read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "CaptureReader.h"
#include "ChipConfig.h"
#include "Encodings.h"
#include "Modulator.h"
#include "Transponder.h"

namespace {

using namespace velmora::transponder;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCaptureSamples = 20000;  // 160 ms at 125 kHz
constexpr int kCapturesPerPoint = 1000;

struct Sample {
    Format format;
    CardCode code;
};

Sample SampleOf(Family family) {
    switch (family) {
        case Family::EmMarine:
            return {Format::EmMarine, {0x0F, 0x03, 0x68, 0x568B}};
        case Family::Hid:
            return {Format::Hid26, {0, 0, 118, 1603}};
        case Family::Motorola:
            return {Format::Motorola, {0, 0x01, 0x02, 2}};
    }
    return {};
}

Transponder Card(const Sample& sample) {
    return MakeProgrammed(Chip::T5557, sample.format, sample.code);
}

Impairments Realistic(std::uint64_t seed, double snrDb) {
    Impairments impairments;
    impairments.seed = seed;
    impairments.randomStartPhase = true;
    impairments.dcOffset = 10;
    impairments.driftAmplitude = 10;
    impairments.snrDb = snrDb;
    return impairments;
}

// Reads as a polling reader does, one capture after another through one reader; range(1) is the
// capture's length, so that the ratio shows whether a longer capture costs more per second of
// antenna time.
void BM_ReadCapture(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto samples = static_cast<std::size_t>(state.range(1));
    const double antennaSeconds = static_cast<double>(samples) / 125000.0;
    const Sample sample = SampleOf(family);
    const Capture capture = Modulate(Card(sample), samples, Realistic(1, 20));
    CaptureReader reader;
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reading = reader.Read(capture, family);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!reading || reading->code != sample.code) {
            state.SkipWithError("the capture did not read");
            return;
        }
        benchmark::DoNotOptimize(reading);
    }
    const double perCapture = total / static_cast<double>(state.iterations());
    state.counters["read_ms"] = perCapture * 1e3;
    state.counters["ratio_to_antenna_time"] = perCapture / antennaSeconds;
}

void BM_ReadRateAgainstSnr(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const Sample sample = SampleOf(family);
    const Transponder card = Card(sample);
    double snr99 = 99;
    long wrongTotal = 0;
    for (auto _ : state) {
        std::fprintf(stderr, "%s, %d captures of %zu samples per point\n  SNR dB  read %%  wrong\n",
                     FormatName(sample.format).data(), kCapturesPerPoint, kCaptureSamples);
        snr99 = 99;
        for (double snr = -6; snr <= 12; snr += 1) {
            int read = 0;
            int wrong = 0;
            for (int i = 0; i < kCapturesPerPoint; ++i) {
                const auto seed = static_cast<std::uint64_t>(i) * 1000 + 7;
                const Capture capture = Modulate(card, kCaptureSamples, Realistic(seed, snr));
                if (const auto reading = ReadCapture(capture, family)) {
                    (reading->code == sample.code && reading->format == sample.format) ? ++read
                                                                                       : ++wrong;
                }
            }
            wrongTotal += wrong;
            const double share = 100.0 * read / kCapturesPerPoint;
            std::fprintf(stderr, "  %6.1f  %5.1f  %5d\n", snr, share, wrong);
            if (share >= 99 && snr < snr99) {
                snr99 = snr;
            }
        }
    }
    state.counters["snr_for_99pct_dB"] = snr99;
    state.counters["wrong_codes"] = static_cast<double>(wrongTotal);
}

}  // namespace

BENCHMARK(BM_ReadCapture)
    ->ArgsProduct({{static_cast<int>(Family::EmMarine), static_cast<int>(Family::Hid),
                    static_cast<int>(Family::Motorola)},
                   {10000, 16000, static_cast<int>(kCaptureSamples), 160000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRateAgainstSnr)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
