#include "Modulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace velmora::transponder {

namespace {

constexpr double kFskOnePeriod = 10;
constexpr double kFskZeroPeriod = 8;

// The clean signal, +1 or -1, at card time t (in carrier cycles since the answer began).
class CleanSignal {
  public:
    CleanSignal(const CardConfig& config, BitStream answer)
        : config_(config), answer_(std::move(answer)) {}

    double At(double t) {
        const double rate = config_.dataRate;
        const auto bitIndex = static_cast<std::size_t>(std::floor(t / rate));
        const bool one = answer_[bitIndex % answer_.size()] != 0;
        switch (config_.modulation) {
            case Modulation::Manchester: {
                const bool firstHalf = std::fmod(t, rate) < rate / 2;
                return firstHalf == one ? 1.0 : -1.0;
            }
            case Modulation::Fsk2a: {
                // The sub-carrier runs on from bit to bit without a jump in its phase.
                fskPhase_ += (t - lastT_) / (one ? kFskOnePeriod : kFskZeroPeriod);
                lastT_ = t;
                return fskPhase_ - std::floor(fskPhase_) < 0.5 ? 1.0 : -1.0;
            }
            case Modulation::Psk1: {
                const bool evenCycle = static_cast<std::int64_t>(std::floor(t)) % 2 == 0;
                return (evenCycle != one) ? 1.0 : -1.0;
            }
            default:
                return 0;
        }
    }

    void Start(double t) { lastT_ = t; }

  private:
    CardConfig config_;
    BitStream answer_;
    double fskPhase_ = 0;
    double lastT_ = 0;
};

bool Modelled(Modulation modulation) {
    return modulation == Modulation::Manchester || modulation == Modulation::Fsk2a ||
           modulation == Modulation::Psk1;
}

}  // namespace

Capture Modulate(const Transponder& card, std::size_t samples, const Impairments& impairments) {
    const auto config = card.Configuration();
    BitStream answer = card.Answer();
    if (!config || answer.empty()) {
        throw std::invalid_argument("the card's block 0 makes it send nothing");
    }
    if (!Modelled(config->modulation)) {
        throw std::invalid_argument("no modulator for " + ModulationName(config->modulation));
    }
    std::mt19937_64 random(impairments.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cycle = static_cast<double>(answer.size()) * config->dataRate;
    const double start = impairments.randomStartPhase ? std::floor(unit(random) * cycle) : 0.0;
    const double driftPhase = unit(random) * 2 * std::numbers::pi;
    const double noiseSigma =
        impairments.snrDb
            ? impairments.amplitude / std::sqrt(std::pow(10.0, *impairments.snrDb / 10))
            : 0.0;
    std::normal_distribution<double> noise(0.0, noiseSigma > 0 ? noiseSigma : 1.0);

    CleanSignal signal(*config, std::move(answer));
    signal.Start(start);
    const double clip = std::clamp(impairments.clipLevel, 0.0, 127.0);
    Capture capture;
    capture.samples.reserve(samples);
    for (std::size_t n = 0; n < samples; ++n) {
        const double t = start + static_cast<double>(n) * (1 + impairments.clockError);
        double value =
            impairments.amplitude * signal.At(t) + impairments.dcOffset +
            impairments.driftAmplitude *
                std::sin(2 * std::numbers::pi * static_cast<double>(n) / impairments.driftPeriod +
                         driftPhase);
        if (noiseSigma > 0) {
            value += noise(random);
        }
        if (impairments.inverted) {
            value = -value;
        }
        value = std::clamp(std::round(value), -clip, clip);
        capture.samples.push_back(static_cast<std::int8_t>(value));
    }
    return capture;
}

}  // namespace velmora::transponder
