#pragma once

// The device library on a pseudo-terminal, the virtual reader-writer speaking as a real device at
// its other end, for the device benchmarks.

#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ChameleonFirmware.h"
#include "Device.h"
#include "FlipperFirmware.h"
#include "PhysicalTime.h"
#include "Proxmark3Firmware.h"
#include "PtyServer.h"
#include "Transponder.h"
#include "VirtualReader.h"

namespace velmora::bench {

struct DeviceBench {
    // `kind`: ReaderKind::Proxmark3, ReaderKind::Chameleon or ReaderKind::Flipper; the card's RF
    // time modelled, and the line at `baud` when `lineModelled` (else as fast as the terminal
    // carries it, as a USB link does).
    DeviceBench(ReaderKind kind, int baud, bool lineModelled = true)
        : folder(MakeFolder()),
          server(reader, Modelled(baud, lineModelled), folder / "COM1",
                 kind == ReaderKind::Proxmark3 ? &proxmark3 : nullptr,
                 kind == ReaderKind::Chameleon ? &chameleon : nullptr,
                 kind == ReaderKind::Flipper ? &flipper : nullptr),
          device(
              folder, [] { return std::vector<std::string>{}; }, {},
              [kind] {
                  ReaderSettings settings;
                  settings.device = kind;
                  return settings;
              }) {
        device.SetPortParams({sizeof(TPortParams), 1, {}, baud, 500, 1000, 500});
    }
    ~DeviceBench() { std::filesystem::remove_all(folder); }

    static sim::TimingModel Modelled(int baud, bool lineModelled) {
        sim::TimingModel timing;
        timing.baud = lineModelled;
        timing.air = true;
        timing.baudRate = baud;
        return timing;
    }

    static std::filesystem::path MakeFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    std::uint8_t Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        std::array<std::uint8_t, 64> response{};
        std::int32_t length = static_cast<std::int32_t>(response.size());
        return device.Exchange(command, static_cast<std::int32_t>(data.size()),
                               data.empty() ? nullptr : data.data(), &length, response.data());
    }

    std::filesystem::path folder;
    sim::VirtualReader reader;
    sim::Proxmark3Firmware proxmark3{reader};
    sim::ChameleonFirmware chameleon{reader};
    sim::FlipperFirmware flipper{reader};
    sim::PtyServer server;
    device::Device device;
};

// The CPU time of the calling thread: the device library's share of an exchange, the virtual
// reader-writer's own threads left out.
inline double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times the program's three write steps (`base` + 1, + 2, then the read `base`) on a fresh blank
// T5557 per iteration, and sets the time per write-and-verify against `model`.
inline void MeasureWriteAndVerify(benchmark::State& state, DeviceBench& bench, std::uint8_t base,
                                  std::uint8_t flag, const std::vector<std::uint8_t>& payload,
                                  const ModelledTime& model) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        bench.reader.PutCard(transponder::MakeBlank(transponder::Chip::T5557));
        state.ResumeTiming();
        if (bench.Run(base + 1, {flag}) != 0x55 || bench.Run(base + 2, payload) != 0x55 ||
            bench.Run(base) != 0) {
            state.SkipWithError("write and verify failed");
            return;
        }
    }
    const double perWrite =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["write_verify_ms"] = perWrite * 1e3;
    ReportAgainst(state, perWrite, model);
}

}  // namespace velmora::bench
