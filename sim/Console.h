#pragma once

#include <string>

#include "IdrwHidFirmware.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The virtual reader-writer's commands, typed on its console or given with -e at start.
class Console {
  public:
    // `proxmark3`, `chameleon`, `flipper`: the firmware the line speaks as, when it speaks as
    // that device.
    Console(VirtualReader& reader, PtyServer* server, Proxmark3Firmware* proxmark3 = nullptr,
            ChameleonFirmware* chameleon = nullptr, FlipperFirmware* flipper = nullptr)
        : reader_(reader),
          server_(server),
          proxmark3_(proxmark3),
          chameleon_(chameleon),
          flipper_(flipper) {}

    // Runs one command line and returns what to print. `quit` is not handled here.
    std::string Execute(const std::string& line);

    static const char* Help();

    // The USB-serial desk writer's firmware, when the line speaks as it.
    void SetIdrwSerial(IdrwSerialFirmware* idrwSerial) { idrwSerial_ = idrwSerial; }
    // The USB HID desk writer's emulation, when the virtual reader-writer is that.
    void SetIdrwHid(IdrwHidFirmware* idrwHid) { idrwHid_ = idrwHid; }

  private:
    std::string Proxmark3Command(const std::string& what, const std::string& value);
    std::string ChameleonCommand(const std::string& what, const std::string& value);
    // A device that was unplugged (fault unplug) is back once its faults are off.
    std::string PlugBackInAfter(bool faultsOff);
    std::string FlipperCommand(const std::string& what, const std::string& value);
    std::string IdrwSerialCommand(const std::string& what, const std::string& value);

    VirtualReader& reader_;
    PtyServer* server_;
    Proxmark3Firmware* proxmark3_;
    ChameleonFirmware* chameleon_;
    FlipperFirmware* flipper_;
    IdrwSerialFirmware* idrwSerial_ = nullptr;
    IdrwHidFirmware* idrwHid_ = nullptr;
    TimingModel timing_;
};

}  // namespace velmora::sim
