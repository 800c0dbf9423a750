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
#include <string>

#include "ChameleonFirmware.h"
#include "ChameleonFrame.h"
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
// The firmware's wait after each T5577 write command, and after the reset command its raw block
// write sends behind it (lurenta232/devices/CHAMELEON-ULTRA.md).
constexpr double kAfterWriteSeconds = 0.006;
constexpr double kAfterResetSeconds = 0.001;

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

// One scan: its request and answer frames and one frame of the card at its data rate; the
// firmware listens for a second frame of its own accord.
ModelledTime ScanTime(Family family) {
    const std::size_t request = family == Family::EmMarine ? 0 : 1;
    const std::size_t answer = family == Family::EmMarine ? 7 : 16;
    ModelledTime time{FrameSeconds(request) + FrameSeconds(answer)};
    time += bench::ReadListen(family);
    return time;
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
// the mode check of step 1, one block write per block with the firmware's wait after it, and the
// scan back.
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
        model += {Seconds(sim::BlockWriteTime(block, blocks[i], false, false, 0)) +
                      FrameSeconds(11) + FrameSeconds(0),
                  kAfterWriteSeconds + kAfterResetSeconds};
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
