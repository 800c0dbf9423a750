// The desk writers' backends against their emulations: a read, and a write with its read-back, set
// against the waits of the writers' own host tools for the same work (the serial tool waits a
// second after each of its commands; the vendor's HID write waits 200 ms after its reset). The
// serial line is modelled at the writer's 38400 Bd; the card's RF time is not, since no source
// gives these writers' own timings. The HID writer's emulation stands behind the feature-report
// seam in this process.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "IdrwHidFirmware.h"
#include "IdrwSerialFirmware.h"
#include "PtyServer.h"
#include "Transponder.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using transponder::Chip;
using transponder::Format;

constexpr std::uint8_t kRead = 0x10;
constexpr std::uint8_t kFlag = 0x60;
const transponder::CardCode kCode{0x0F, 0x00, 0x21, 0xBC9B};

class HidSeam final : public device::FeatureReportLink {
  public:
    explicit HidSeam(sim::IdrwHidFirmware& firmware) : firmware_(firmware) {}
    void SendFeature(std::span<const std::uint8_t> report) override {
        firmware_.SetFeature(report);
    }
    std::vector<std::uint8_t> GetFeature(std::uint8_t id, std::size_t) override {
        return firmware_.GetFeature(id);
    }
    std::string Where() const override { return "the emulation"; }

  private:
    sim::IdrwHidFirmware& firmware_;
};

struct Writer {
    explicit Writer(bool hid)
        : folder(MakeFolder()),
          serial(reader),
          hidFirmware(reader),
          server(hid ? nullptr
                     : std::make_unique<sim::PtyServer>(reader, Line(), folder / "COM1", nullptr,
                                                        nullptr, nullptr, &serial)),
          device(
              folder, [] { return std::vector<std::string>{}; }, {},
              [hid] {
                  ReaderSettings settings;
                  settings.device = hid ? ReaderKind::Idrw : ReaderKind::IdrwSerial;
                  return settings;
              },
              [this](std::uint16_t, std::uint16_t, const std::string&) {
                  return std::unique_ptr<device::FeatureReportLink>(
                      std::make_unique<HidSeam>(hidFirmware));
              }) {
        device.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 1000, 500});
        Run(0x00);
    }
    ~Writer() { std::filesystem::remove_all(folder); }

    static sim::TimingModel Line() {
        sim::TimingModel timing;
        timing.baud = true;
        timing.baudRate = 38400;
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
    sim::IdrwSerialFirmware serial;
    sim::IdrwHidFirmware hidFirmware;
    std::unique_ptr<sim::PtyServer> server;
    device::Device device;
};

void BM_Read(benchmark::State& state) {
    const bool hid = state.range(0) != 0;
    Writer writer(hid);
    writer.reader.PutCard(transponder::MakeCoded(Format::EmMarine, kCode));
    for (auto _ : state) {
        if (writer.Run(kRead) != 0) {
            state.SkipWithError("read failed");
        }
    }
    // The serial tool's one command and its second.
    state.counters["host_tool_wait_ms"] = hid ? 0 : 1000;
    state.SetLabel(hid ? "HID writer" : "serial writer");
}

void BM_WriteAndVerify(benchmark::State& state) {
    const bool hid = state.range(0) != 0;
    Writer writer(hid);
    for (auto _ : state) {
        writer.reader.PutCard(transponder::MakeBlank(Chip::T5557));
        const auto payload = protocol::WritePayload({Format::EmMarine, kCode, kFlag});
        if (writer.Run(kRead + 1, {kFlag}) != 0x55 || writer.Run(kRead + 2, payload) != 0x55 ||
            writer.Run(kRead) != 0) {
            state.SkipWithError("write failed");
        }
    }
    // The serial tool: beep, two writes, a read, a second each; the vendor's HID write: 200 ms
    // after its reset.
    state.counters["host_tool_wait_ms"] = hid ? 200 : 4000;
    state.SetLabel(hid ? "HID writer" : "serial writer");
}

BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteAndVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
