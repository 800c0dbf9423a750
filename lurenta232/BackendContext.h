#pragma once

#include <atomic>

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
    // Set by the caller, from any thread, when a read of cards may end early as though no card
    // lay there (the program wants the line for the operator's request). Writes never look at it.
    const std::atomic<bool>* stopReading = nullptr;

    bool ReadStopped() const {
        return stopReading != nullptr && stopReading->load(std::memory_order_relaxed);
    }
};

}  // namespace velmora::device
