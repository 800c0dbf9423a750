// What the register adds to one write: the reservation before step 1 and the issued record after
// the read-back, each a transaction on disk, set against the modelled physical time of the
// write-and-verify itself (goal: at most 0.05). SQLite in a file of its own, and PostgreSQL on a
// server of the benchmark's own on this machine, reached over its Unix socket.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <memory>

#include "PhysicalTime.h"
#include "PostgresServer.h"
#include "SqlCardRegister.h"
#include "TempDir.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

void Measure(benchmark::State& state, CardRegister& cardRegister) {
    // Physics alone, without the reader's own waits: the stricter yardstick.
    const double physical =
        bench::WriteAndVerifyTime(sim::TimingModel{true, true, 9600}, 0x60).physical;
    cardRegister.Rows({});  // connected and the table made before the first write
    double total = 0;
    double longest = 0;
    std::uint16_t number = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = cardRegister.Reserve({ctHID26, {0, 0, 0x7B}, number++}, 0x60, false);
        if (!std::holds_alternative<Reservation>(answer)) {
            state.SkipWithError("the code was held");
            return;
        }
        cardRegister.RecordIssued(std::get<Reservation>(answer));
        const double took = bench::Seconds(Clock::now() - start);
        total += took;
        longest = std::max(longest, took);
    }
    const double perWrite = total / static_cast<double>(state.iterations());
    state.counters["physical_ms"] = physical * 1e3;
    state.counters["register_ms"] = perWrite * 1e3;
    state.counters["longest_ms"] = longest * 1e3;
    state.counters["ratio_to_physical"] = perWrite / physical;
}

void BM_RegisterPerWrite_Sqlite(benchmark::State& state) {
    testing::TempDir folder;
    SqlCardRegister cardRegister({RegisterSource::Kind::Sqlite, folder / "velmora.db", {}, {}},
                                 ThisStation());
    Measure(state, cardRegister);
}

void BM_RegisterPerWrite_Postgres(benchmark::State& state) {
    testing::PostgresServer server;
    server.UseClientFiles();
    RegisterSource source;
    source.kind = RegisterSource::Kind::Postgres;
    source.service = testing::PostgresServer::kService;
    {
        SqlCardRegister cardRegister(source, ThisStation());
        Measure(state, cardRegister);
    }
}

BENCHMARK(BM_RegisterPerWrite_Sqlite)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK(BM_RegisterPerWrite_Postgres)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
