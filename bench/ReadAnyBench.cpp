// What finding the card whatever its format costs a poll, against reading the selected type
// only: each device's emulation with its line and the card's RF time modelled, HID 26 selected,
// with no card (every family tried) and with an EM-Marine card (found after the selected family,
// or not at all by the plain read). Per poll: its time, the caller's CPU, and the requests it
// sends the device (counted in the exchange log in a run of their own, the log off while timed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fstream>
#include "DeviceBench.h"
#include "ReadAny.h"
#include "ReaderSetup.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using transponder::Family;

int Requests(const std::filesystem::path& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find("> ") != std::string::npos ? 1 : 0;
    }
    return count;
}

// state.range(0): 0 native, 1 Proxmark3, 2 Chameleon, 3 Flipper Zero; range(1): 1 finds any format;
// range(2): 1 with an EM-Marine card laid.
void BM_Poll(benchmark::State& state) {
    const ReaderKind kinds[] = {ReaderKind::Native, ReaderKind::Proxmark3, ReaderKind::Chameleon,
                                ReaderKind::Flipper};
    const int bauds[] = {9600, 460'800, 115'200, 115'200};
    const auto kind = kinds[state.range(0)];
    const bool any = state.range(1) != 0;
    bench::DeviceBench bench(kind, bauds[state.range(0)], kind != ReaderKind::Proxmark3);
    if (state.range(2) != 0) {
        bench.reader.PutCard(
            transponder::MakeCoded(transponder::Format::EmMarine, {0x0A, 0x0B, 0x0C, 4660}));
    }
    const auto hidRead = protocol::ReadCommand(protocol::CommandsOf(Family::Hid));
    const auto poll = [&] {
        return any ? bench.Run(protocol::kReadAnyCommand, protocol::ReadAnyRequest(Family::Hid))
                   : bench.Run(hidRead);
    };
    bench.Run(protocol::kQueryCommand);
    poll();  // what a line does once

    const auto log = bench.folder / "requests.log";
    bench.device.SetLogParams(MakeLogParams(log));
    const int before = Requests(log);
    constexpr int kCounted = 3;
    for (int i = 0; i < kCounted; ++i) {
        poll();
    }
    const double requests = static_cast<double>(Requests(log) - before) / kCounted;
    bench.device.SetLogParams(MakeLogParams({}));

    const auto start = Clock::now();
    const auto cpuStart = bench::ThreadCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(poll());
    }
    const auto polls = static_cast<double>(state.iterations());
    state.counters["poll_ms"] = bench::Seconds(Clock::now() - start) / polls * 1e3;
    state.counters["cpu_ms"] = (bench::ThreadCpuSeconds() - cpuStart) / polls * 1e3;
    state.counters["requests"] = requests;
}
BENCHMARK(BM_Poll)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->ArgNames({"device", "any", "em_card"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
