#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DllTypes.h"
#include "ExchangeLog.h"
#include "SerialLink.h"

namespace velmora::device {

// The state behind the library's four functions: the copied parameter records, the open line
// and the log. The line is opened when an exchange first needs it, and dropped after any failure
// of the line itself, so that the next exchange opens it again (a USB adapter plugged back in, a
// virtual reader-writer started again).
class Device {
  public:
    using PortLister = std::function<std::vector<std::string>()>;

    // `portsFolder` is where COMn links are looked for first.
    explicit Device(std::filesystem::path portsFolder, PortLister listSystemPorts = {});

    std::uint8_t SetProtocolParams(const TProtocolParams& params);
    std::uint8_t SetPortParams(const TPortParams& params);
    std::uint8_t SetLogParams(const TLogParams& params);

    std::uint8_t Exchange(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                          std::int32_t* responseLength, std::uint8_t* response);

  private:
    std::uint8_t Fail(std::uint8_t code, const std::string& description);
    std::uint8_t ReceiveAnswer(std::int32_t capacity, std::int32_t* responseLength,
                               std::uint8_t* response);

    std::filesystem::path portsFolder_;
    PortLister listSystemPorts_;
    TProtocolParams protocol_{1, {}, 1};
    TPortParams port_{sizeof(TPortParams), 0, {}, 9600, 500, 500, 500};
    ExchangeLog log_;
    std::unique_ptr<SerialLink> link_;
};

}  // namespace velmora::device
