#pragma once

// The device library on a pseudo-terminal, the virtual reader-writer speaking as a real device at
// its other end, for the device benchmarks.

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "ChameleonFirmware.h"
#include "Device.h"
#include "Proxmark3Firmware.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace velmora::bench {

struct DeviceBench {
    // `kind`: ReaderKind::Proxmark3 or ReaderKind::Chameleon; the line and the card's RF time
    // modelled at `baud`.
    DeviceBench(ReaderKind kind, int baud)
        : folder(MakeFolder()),
          server(reader, Modelled(baud), folder / "COM1",
                 kind == ReaderKind::Proxmark3 ? &proxmark3 : nullptr,
                 kind == ReaderKind::Chameleon ? &chameleon : nullptr),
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

    static sim::TimingModel Modelled(int baud) {
        sim::TimingModel timing;
        timing.baud = true;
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
    sim::PtyServer server;
    device::Device device;
};

}  // namespace velmora::bench
