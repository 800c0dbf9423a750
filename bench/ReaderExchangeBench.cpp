// One read exchange of the device library against the virtual reader-writer on a
// pseudo-terminal: the library's own cost, and the time set against the physical limit of a
// 9600-baud line (and of the card's RF answer).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Device.h"
#include "Frame.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

struct Bench {
    explicit Bench(sim::TimingModel timing)
        : folder(MakeFolder()),
          server(reader, timing, folder / "COM1"),
          device(folder, [] { return std::vector<std::string>{}; }) {
        reader.PutCard(
            transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
        device.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 1000, 500});
    }
    ~Bench() { std::filesystem::remove_all(folder); }

    static std::filesystem::path MakeFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    std::uint8_t Read() {
        std::array<std::uint8_t, 6> response{};
        std::int32_t length = 6;
        return device.Exchange(0x10, 0, nullptr, &length, response.data());
    }

    std::filesystem::path folder;
    sim::VirtualReader reader;
    sim::PtyServer server;
    device::Device device;
};

// Request and answer of an EM-Marine read, in bytes on the line.
constexpr double kReadFrameBytes =
    (0 + 1 + protocol::kFrameOverhead) + (5 + 1 + protocol::kFrameOverhead);

void RunReads(benchmark::State& state, sim::TimingModel timing, double limitSeconds) {
    Bench bench(timing);
    if (bench.Read() != 0) {
        state.SkipWithError("the virtual reader did not answer");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        if (bench.Read() != 0) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    const double perExchange = std::chrono::duration<double>(Clock::now() - start).count() /
                               static_cast<double>(state.iterations());
    if (limitSeconds > 0) {
        state.counters["limit_ms"] = limitSeconds * 1e3;
        state.counters["ratio_to_limit"] = perExchange / limitSeconds;
    }
    state.counters["exchange_ms"] = perExchange * 1e3;
}

void BM_ReadExchange_NoTimingModel(benchmark::State& state) {
    RunReads(state, {}, 0);
}

void BM_ReadExchange_9600Baud(benchmark::State& state) {
    const sim::TimingModel timing{true, false, 9600};
    const double wire = kReadFrameBytes * std::chrono::duration<double>(timing.ByteTime()).count();
    RunReads(state, timing, wire);
}

void BM_ReadExchange_9600BaudAndRf(benchmark::State& state) {
    const sim::TimingModel timing{true, true, 9600};
    const double wire = kReadFrameBytes * std::chrono::duration<double>(timing.ByteTime()).count();
    const double rf =
        std::chrono::duration<double>(sim::ReadListenTime(transponder::Family::EmMarine)).count();
    RunReads(state, timing, wire + rf);
}

BENCHMARK(BM_ReadExchange_NoTimingModel)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadExchange_9600Baud)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReadExchange_9600BaudAndRf)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
