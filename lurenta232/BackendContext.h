#pragma once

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

}  // namespace velmora::device
