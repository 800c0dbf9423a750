// The device library's Proxmark3 backend against the emulated firmware on a pseudo-terminal, the
// line and the card's RF time modelled: figures set against the physical minimum of each
// operation. The link runs at 460 800 Bd, the fastest serial rate of the firmware's own timing
// notes; over USB the device is faster, so the download share of the minimum is then smaller.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChipConfig.h"
#include "CodePayload.h"
#include "Device.h"
#include "DeviceBench.h"
#include "Encodings.h"
#include "Pm3Frame.h"
#include "Proxmark3Backend.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace pm3 = protocol::pm3;
using transponder::Family;
using transponder::Format;

constexpr int kLinkBaud = 460'800;
constexpr double kFieldCycleSeconds = 8e-6;  // one 125 kHz carrier cycle

struct Bench : bench::DeviceBench {
    Bench() : DeviceBench(ReaderKind::Proxmark3, kLinkBaud) {}
};

double ByteSeconds() {
    return 10.0 / kLinkBaud;
}

std::uint8_t ReadCommand(Family family) {
    return family == Family::EmMarine ? 0x10 : family == Family::Hid ? 0x20 : 0x30;
}

Format FormatOf(Family family) {
    return family == Family::EmMarine ? Format::EmMarine
           : family == Family::Hid    ? Format::Hid26
                                      : Format::Motorola;
}

// What the firmware itself holds before each acquisition: the antenna settles for 50 ms
// (armsrc/lfsampling.c, LFSetupFPGAForADC). Not physics of the card, but the device's own
// documented time, counted in the limit and shown apart.
constexpr double kSettlingSeconds = 0.050;

// The minimum of one read: the firmware's settling, the samples at 125 kHz, and the frames that
// carry them at the link's rate (the acquisition's and download's command and answer frames
// included).
double PhysicalReadSeconds(Family family) {
    const auto samples = device::Proxmark3Backend::SamplesFor(family);
    const auto chunks = (samples + pm3::kMaxData - 1) / pm3::kMaxData;
    const auto bytes = (pm3::kCommandHeader + 4 + pm3::kChecksumSize) +
                       (pm3::kAnswerHeader + 4 + pm3::kChecksumSize) +
                       (pm3::kCommandHeader + pm3::kArgsSize + pm3::kChecksumSize) +
                       chunks * pm3::kOldFrameSize +
                       (pm3::kAnswerHeader + pm3::kArgsSize + pm3::kChecksumSize);
    return kSettlingSeconds + static_cast<double>(samples) * kFieldCycleSeconds +
           static_cast<double>(bytes) * ByteSeconds();
}

void BM_Proxmark3Read(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    Bench bench;
    bench.reader.PutCard(transponder::MakeCoded(FormatOf(family), {0, 0, 118, 1603}));
    if (bench.Run(ReadCommand(family)) != 0) {
        state.SkipWithError("the emulated Proxmark3 did not read the card");
        return;
    }
    const auto start = Clock::now();
    const auto cpuStart = bench::ThreadCpuSeconds();
    for (auto _ : state) {
        if (bench.Run(ReadCommand(family)) != 0) {
            state.SkipWithError("read failed");
            return;
        }
    }
    const auto reads = static_cast<double>(state.iterations());
    const double perRead = std::chrono::duration<double>(Clock::now() - start).count() / reads;
    const double limit = PhysicalReadSeconds(family);
    state.counters["read_ms"] = perRead * 1e3;
    state.counters["limit_ms"] = limit * 1e3;
    state.counters["device_settling_ms"] = kSettlingSeconds * 1e3;
    state.counters["ratio_to_limit"] = perRead / limit;
    // The program polls once every 3 s by default: 20 reads a minute, in the caller's thread.
    state.counters["poll_cpu_ms_per_min"] =
        (bench::ThreadCpuSeconds() - cpuStart) / reads * 20 * 1e3;
}
BENCHMARK(BM_Proxmark3Read)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One write-and-verify (the program's three steps) on a blank T5557, against the modelled time
// of its block writes and programming plus the read's minimum, each frame at the link's rate.
void BM_Proxmark3WriteAndVerify(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto format = FormatOf(family);
    const transponder::CardCode code{0, 0, 118, 1603};
    const std::uint8_t flag = 0x60;  // T5557, no password
    const auto payload = protocol::WritePayload({format, code, flag});
    const auto base = ReadCommand(family);

    double limit = PhysicalReadSeconds(family);
    const auto blocks = transponder::FrameBlocks(format, code);
    const auto writeFrames =
        pm3::kCommandHeader + 10 + pm3::kChecksumSize + pm3::kAnswerHeader + pm3::kChecksumSize;
    const auto pingFrames =
        pm3::kCommandHeader + pm3::kChecksumSize + pm3::kAnswerHeader + pm3::kChecksumSize;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        limit += std::chrono::duration<double>(
                     sim::BlockWriteTime(static_cast<int>(i + 1), blocks[i], false, false, 0))
                     .count();
    }
    limit +=
        std::chrono::duration<double>(sim::BlockWriteTime(0, 0x00148040, false, false, 0)).count();
    limit += static_cast<double>((blocks.size() + 1) * writeFrames + pingFrames) * ByteSeconds();

    Bench bench;
    bench::MeasureWriteAndVerify(state, bench, base, flag, payload, limit);
}
BENCHMARK(BM_Proxmark3WriteAndVerify)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
