// The device library's Chameleon Ultra backend against its emulation on a pseudo-terminal, the
// line and the card's RF time modelled: one scan and one write-and-verify, set against the
// physical minimum of each and against that with the firmware's own waits (bench/PhysicalTime.h).
// The device is a USB CDC port; its line is modelled at 115 200 Bd, which only makes the frames'
// share of the minimum larger than over USB.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ChameleonFirmware.h"
#include "ChameleonFrame.h"
#include "ChameleonTiming.h"
#include "ChipConfig.h"
#include "CodePayload.h"
#include "Device.h"
#include "DeviceBench.h"
#include "Encodings.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace cu = protocol::chameleon;
using transponder::Family;
using transponder::Format;

constexpr int kLinkBaud = 115'200;

struct Bench : bench::DeviceBench {
    Bench() : DeviceBench(ReaderKind::Chameleon, kLinkBaud) {}
};

double FrameSeconds(std::size_t dataBytes) {
    return static_cast<double>(cu::kMinFrameSize + dataBytes) * 10.0 / kLinkBaud;
}

using bench::ModelledTime;
using bench::Seconds;

std::uint8_t ReadCommand(Family family) {
    return family == Family::EmMarine ? 0x10 : 0x20;
}

Format FormatOf(Family family) {
    return family == Family::EmMarine ? Format::EmMarine : Format::Hid26;
}

// One scan: its request and answer frames and one frame of the card at its data rate are
// physics. The firmware's decoders (v2.2.0: firmware/application/src/rfid/nfctag/lf/protocols/
// em410x.c:183-205 and hidprox.c:90-141, fed by reader/lf/lf_em410x_data.c:57-71) take the
// first whole frame in the card's stream and stop: from a random start they wait on average half
// a frame for its beginning, the firmware's share.
ModelledTime ScanTime(Family family) {
    const std::size_t request = family == Family::EmMarine ? 0 : 1;
    const std::size_t answer = family == Family::EmMarine ? 7 : 16;
    const double frame = bench::CardFrameSeconds(family);
    return {FrameSeconds(request) + FrameSeconds(answer) + frame, frame / 2};
}

void BM_ChameleonScan(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    Bench bench;
    bench.reader.PutCard(transponder::MakeCoded(FormatOf(family), {0, 0, 118, 1603}));
    if (bench.Run(ReadCommand(family)) != 0) {
        state.SkipWithError("the emulated Chameleon did not read the card");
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
    bench::ReportAgainst(state, perRead, ScanTime(family));
}
BENCHMARK(BM_ChameleonScan)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One write-and-verify (the program's three steps) on a blank T5557 through the raw block write:
// the mode check of step 1, one raw block write per block, and the scan back. Each block write's
// command bits at the firmware's lengths and the chip's 5.6 ms of programming are physics; the
// firmware's 1 ms after the field comes on, the rest of its 6 ms after the write (the programming
// falls within it, with the field on), its reset command and the 1 ms after that are its own
// (lf_reader_main.c:265-277, lf_t55xx_data.c:14-17 and :92-118 at v2.2.0).
void BM_ChameleonWriteAndVerify(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto format = FormatOf(family);
    const transponder::CardCode code{0, 0, 118, 1603};
    const std::uint8_t flag = 0x60;  // T5557, no password
    const auto payload = protocol::WritePayload({format, code, flag});
    const auto base = ReadCommand(family);

    ModelledTime model{FrameSeconds(0) + FrameSeconds(1)};
    model += ScanTime(family);
    auto blocks = transponder::FrameBlocks(format, code);
    blocks.push_back(
        *transponder::PackConfig(transponder::Chip::T5557, transponder::FamilyConfig(family)));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int block = i + 1 == blocks.size() ? 0 : static_cast<int>(i + 1);
        const double programming = Seconds(sim::kProgrammingTime);
        model += {Seconds(sim::chameleon::WriteCommandTime(block, blocks[i], std::nullopt)) +
                      programming + FrameSeconds(11) + FrameSeconds(0),
                  Seconds(sim::chameleon::kFieldOnDelay + sim::chameleon::kAfterWrite +
                          sim::chameleon::ResetCommandTime() + sim::chameleon::kAfterReset) -
                      programming};
    }

    Bench bench;
    if (bench.Run(0x00) != 0) {
        state.SkipWithError("the emulated Chameleon did not answer");
        return;
    }
    bench::MeasureWriteAndVerify(state, bench, base, flag, payload, model);
}
BENCHMARK(BM_ChameleonWriteAndVerify)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
