#pragma once

#include <memory>

#include "PtyServer.h"
#include "TempDir.h"
#include "VirtualReader.h"

namespace velmora::testing {

// A virtual reader-writer on a pseudo-terminal, linked as <folder>/COMn.
class SimFixture {
  public:
    enum class Speaks { Native, Proxmark3, Chameleon, Flipper, IdrwSerial };

    // `timing`: what the emulated line and card take (nothing by default: answers at once).
    explicit SimFixture(std::filesystem::path portsFolder, int com = 1,
                        Speaks speaks = Speaks::Native, sim::TimingModel timing = {})
        : link_(portsFolder / ("COM" + std::to_string(com))), speaks_(speaks), timing_(timing) {
        Start();
    }

    sim::VirtualReader& reader() { return reader_; }
    sim::Proxmark3Firmware& proxmark3() { return proxmark3_; }
    sim::ChameleonFirmware& chameleon() { return chameleon_; }
    sim::FlipperFirmware& flipper() { return flipper_; }
    sim::IdrwSerialFirmware& idrwSerial() { return idrwSerial_; }
    sim::PtyServer& server() { return *server_; }
    // Takes the reader away (as when it is unplugged) and brings it back on a new terminal.
    void Stop() { server_.reset(); }
    void Start() {
        server_ = std::make_unique<sim::PtyServer>(
            reader_, timing_, link_, speaks_ == Speaks::Proxmark3 ? &proxmark3_ : nullptr,
            speaks_ == Speaks::Chameleon ? &chameleon_ : nullptr,
            speaks_ == Speaks::Flipper ? &flipper_ : nullptr,
            speaks_ == Speaks::IdrwSerial ? &idrwSerial_ : nullptr);
    }

  private:
    std::filesystem::path link_;
    Speaks speaks_;
    sim::TimingModel timing_;
    sim::VirtualReader reader_;
    sim::Proxmark3Firmware proxmark3_{reader_};
    sim::ChameleonFirmware chameleon_{reader_};
    sim::FlipperFirmware flipper_{reader_};
    sim::IdrwSerialFirmware idrwSerial_{reader_};
    std::unique_ptr<sim::PtyServer> server_;
};

}  // namespace velmora::testing
