#pragma once

// The modelled time of the exchanges the benchmarks set their figures against, split by whose it
// is: physics (bytes on the line at its configured rate, the card's RF time: write commands,
// programming, one frame of its answer) and the waits a reader's firmware adds of its own accord
// (a listen for a card before each write step, more frames than one, an antenna's settling, a
// field kept on after a write). The waits are documented and the program cannot shorten them,
// but they are no physics, so each benchmark shows them on a line of their own and gives its
// ratio both to physics alone and to physics with the waits (its limit).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frame.h"
#include "PtyServer.h"
#include "ReaderOperations.h"

namespace velmora::bench {

inline double Seconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double>(time).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Three parts, each printed on its own: physics; the waits of the device's firmware, each taken
// from its source (cited where the benchmark builds it); and what only the emulation's own model
// says the device takes, which no source confirms. The limit is their sum; the ratio against
// physics and the firmware's waits alone shows what the proven part of the limit allows.
struct ModelledTime {
    double physical = 0;     // seconds
    double deviceWaits = 0;  // seconds
    double unproven = 0;     // seconds
    double Proven() const { return physical + deviceWaits; }
    double Limit() const { return physical + deviceWaits + unproven; }
    ModelledTime& operator+=(const ModelledTime& other) {
        physical += other.physical;
        deviceWaits += other.deviceWaits;
        unproven += other.unproven;
        return *this;
    }
};

// The counters every benchmark against the model prints for `measured` seconds.
inline void ReportAgainst(benchmark::State& state, double measured, const ModelledTime& model) {
    state.counters["physical_ms"] = model.physical * 1e3;
    state.counters["device_waits_ms"] = model.deviceWaits * 1e3;
    state.counters["limit_ms"] = model.Limit() * 1e3;
    state.counters["ratio_to_physical"] = measured / model.physical;
    state.counters["ratio_to_limit"] = measured / model.Limit();
    if (model.unproven > 0) {
        state.counters["unproven_model_ms"] = model.unproven * 1e3;
        state.counters["ratio_to_proven"] = measured / model.Proven();
    }
}

// Bytes on the line for one exchange: the request frame and the answer frame.
inline std::size_t WireBytes(std::size_t requestData, std::size_t answerData) {
    return 2 * (protocol::kFrameOverhead + 1) + requestData + answerData;
}

// One frame of the family's answer: what a reader must hear at the least to have the code.
inline double CardFrameSeconds(transponder::Family family) {
    return Seconds(sim::ReadListenTime(family)) / sim::kFramesPerRead;
}

// A reader's listen for a family's answer: one frame is physics, the frames it listens on for
// to confirm the first are its own.
inline ModelledTime ReadListen(transponder::Family family) {
    const double frame = CardFrameSeconds(family);
    return {frame, Seconds(sim::ReadListenTime(family)) - frame};
}

// One write-and-verify of an HID 26 code with card flag `flag` on a blank 5557 through the
// modelled reader-writer, as the program issues a card: the read of what lies on the reader
// (a blank: no HID card, known only after the reader's listen), step 1, step 2 and the read-back,
// on the line and in the air. The reader listens for a card for kCardDetectTime before each
// write step.
inline ModelledTime WriteAndVerifyTime(const sim::TimingModel& timing, std::uint8_t flag) {
    auto card = transponder::MakeBlank(transponder::Chip::T5557);
    const std::vector<std::uint8_t> payload{26, 0, 0, 0, 0, 0, flag};
    const double detect = Seconds(sim::kCardDetectTime);
    const double prepare =
        Seconds(sim::PrepareBlank(&card, transponder::Family::Hid, flag, 0).airTime);
    const double write =
        Seconds(sim::WriteCode(&card, transponder::Family::Hid, payload, 0).airTime);
    const double wire =
        Seconds(timing.ByteTime() * (WireBytes(0, 0) + WireBytes(1, 0) +
                                     WireBytes(payload.size(), 0) + WireBytes(0, 6)));
    ModelledTime time{wire + prepare - detect + write - detect, 2 * detect};
    time += ReadListen(transponder::Family::Hid);  // the read before step 1
    time += ReadListen(transponder::Family::Hid);  // the read-back
    return time;
}

}  // namespace velmora::bench
