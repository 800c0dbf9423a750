#pragma once

#include <filesystem>
#include <thread>

#include "IdrwHidFirmware.h"

namespace velmora::sim {

// Puts the HID writer's emulation on a Unix socket (one message per feature report: 'S' and the
// report, answered 'K'; 'G' and the report number, answered with the report), which the device
// library opens where [Reader] Path names it. One host at a time, served on a thread of its own
// until the object is destroyed; the socket file goes with it.
class HidSocketServer {
  public:
    // Throws std::system_error when the socket cannot be made.
    HidSocketServer(IdrwHidFirmware& firmware, std::filesystem::path path);
    HidSocketServer(const HidSocketServer&) = delete;
    HidSocketServer& operator=(const HidSocketServer&) = delete;
    ~HidSocketServer();

    const std::filesystem::path& Path() const { return path_; }

  private:
    void Serve();
    // One host until it goes away; false when the server is asked to stop.
    bool ServeHost(int host);

    IdrwHidFirmware& firmware_;
    std::filesystem::path path_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace velmora::sim
