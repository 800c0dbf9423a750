#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ExchangeLog.h"
#include "SerialLink.h"

namespace velmora::device {

struct ExchangeTiming;

// What a device's protocol works with during one exchange: the open line, the time-outs of the
// port record and the exchange log.
struct BackendContext {
    SerialLink& link;
    const ExchangeTiming& timing;
    ExchangeLog& log;
};

// One kind of device behind the library's four functions. It turns one request of the program's
// protocol (lurenta232/PROTOCOL.md, "Commands") into whatever its device speaks, and the device's
// answer back into the answer bytes and result code the program knows. The line itself (opening,
// dropping after a failure) is the caller's: a LinkError thrown here ends the line.
class Backend {
  public:
    virtual ~Backend() = default;

    // The device's name as the log and the capability answer show it.
    virtual std::string Name() const = 0;

    // `capacity` bytes fit in `response`; on success `*responseLength` says how many were put
    // there. Returns the status byte of the program's protocol or one of the library's codes.
    virtual std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                                  std::span<const std::uint8_t> data, std::int32_t capacity,
                                  std::int32_t* responseLength, std::uint8_t* response) = 0;
};

}  // namespace velmora::device
