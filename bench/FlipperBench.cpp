// The device library's Flipper Zero backend against its emulation on a pseudo-terminal, the card's
// RF time modelled as the firmware spends it: one read and one write-and-verify per family, set
// against the firmware's own time for the same work (its settling, the reads its decoders need to
// believe a card, its block and word writes, its read-back), which the emulation takes from the
// firmware's source. A command line over USB has no line time worth counting: the echo and the
// output are a few hundred bytes at USB speed. And the CPU the caller's thread spends on a minute
// of polling with no card, the program's usual idle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "CodePayload.h"
#include "DeviceBench.h"
#include "Encodings.h"
#include "FlipperProtocols.h"
#include "FlipperRecord.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using transponder::Family;
using transponder::Format;

constexpr int kBaud =
    115'200;  // the port record's; the emulated device ignores it, as the real one

struct Bench : bench::DeviceBench {
    Bench() : DeviceBench(ReaderKind::Flipper, kBaud) {}
};

Format FormatOf(Family family) {
    switch (family) {
        case Family::EmMarine:
            return Format::EmMarine;
        case Family::Hid:
            return Format::Hid26;
        case Family::Motorola:
            return Format::Motorola;
    }
    return Format::EmMarine;
}

std::uint8_t ReadCommand(Family family) {
    return protocol::ReadCommand(protocol::CommandsOf(family));
}

const transponder::CardCode kCode{0, 0x01, 0x76, 1603};

// What the firmware spends reading the card. One frame of it is physics. The rest is its 450 ms
// of settling (lib/lfrfid/lfrfid_worker_modes.c at 8380b9cf, the stabilize time) and the further
// reads its decoder needs to believe the card: validate_count more after the first, each as far
// on as the decoder's buffer must refill after the decoders' restart. For EM4100, H10301 and
// Indala26 those were read in their decoders (lurenta232/devices/FLIPPER-ZERO.md, "How long a
// read takes") and are the firmware's own; HIDProx's decoder was not, so its reads are the
// emulation's model, unproven.
bench::ModelledTime FirmwareReadTime(const transponder::Transponder& card, Family family) {
    const auto config = card.Configuration();
    const auto decoded = sim::flipper::Decode(
        {config->modulation, config->dataRate, card.Answer()},
        family == Family::Motorola ? sim::flipper::Window::Psk : sim::flipper::Window::Ask);
    const double frame = bench::CardFrameSeconds(family);
    const double total = decoded ? bench::Seconds(decoded->time) : frame;
    if (decoded && decoded->record.protocol == protocol::flipper::kHidProx) {
        const double settle = bench::Seconds(sim::flipper::kSettle);
        return {frame, settle, total - frame - settle};
    }
    return {frame, total - frame};
}

void BM_FlipperRead(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto card = transponder::MakeCoded(FormatOf(family), kCode);
    Bench bench;
    bench.reader.PutCard(card);
    if (bench.Run(ReadCommand(family)) != 0) {
        state.SkipWithError("the emulated Flipper Zero did not read the card");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        if (bench.Run(ReadCommand(family)) != 0) {
            state.SkipWithError("read failed");
            return;
        }
    }
    const double perRead = std::chrono::duration<double>(Clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    state.counters["read_ms"] = perRead * 1e3;
    bench::ReportAgainst(state, perRead, FirmwareReadTime(card, family));
}
BENCHMARK(BM_FlipperRead)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The program's three steps on a blank T5557: step 1's Enter key, the device's write (its blocks,
// for EM-Marine its EM4305 words too, then its read-back) and the program's own read-back.
void BM_FlipperWriteAndVerify(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto format = FormatOf(family);
    const std::uint8_t flag = 0x60;  // T5557, no password
    const auto payload = protocol::WritePayload({format, kCode, flag});
    const auto record = protocol::flipper::RecordFor(format, kCode);
    const auto written = transponder::MakeProgrammed(transponder::Chip::T5557, format, kCode);
    bench::ModelledTime model{
        bench::Seconds(sim::flipper::WriteTime(sim::flipper::WriteRequestFor(*record)))};
    model += FirmwareReadTime(written, family);  // the firmware's read-back
    model += FirmwareReadTime(written, family);  // the program's

    Bench bench;
    if (bench.Run(0x00) != 0) {
        state.SkipWithError("the emulated Flipper Zero did not answer");
        return;
    }
    bench::MeasureWriteAndVerify(state, bench, ReadCommand(family), flag, payload, model);
}
BENCHMARK(BM_FlipperWriteAndVerify)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Polling with no card: each poll is a read window the library stops with Ctrl+C. The program
// polls once every 3 s by default, 20 polls a minute, in the caller's thread.
void BM_FlipperPollWithoutCard(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    Bench bench;
    if (bench.Run(0x00) != 0) {
        state.SkipWithError("the emulated Flipper Zero did not answer");
        return;
    }
    const auto start = Clock::now();
    const auto cpuStart = bench::ThreadCpuSeconds();
    for (auto _ : state) {
        if (bench.Run(ReadCommand(family)) != protocol::kNackNoCard) {
            state.SkipWithError("a poll without a card did not answer NACK6");
            return;
        }
    }
    const auto polls = static_cast<double>(state.iterations());
    state.counters["poll_ms"] =
        std::chrono::duration<double>(Clock::now() - start).count() / polls * 1e3;
    state.counters["poll_cpu_ms_per_min"] =
        (bench::ThreadCpuSeconds() - cpuStart) / polls * 20 * 1e3;
}
BENCHMARK(BM_FlipperPollWithoutCard)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
