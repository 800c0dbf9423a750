#pragma once

#include <chrono>
#include <string>

#include "Deadline.h"
#include "lurenta232.h"

namespace velmora::device {

// The range the library keeps the three time-outs of TPortParams in. Zero or a negative value
// would mean "do not wait" to poll() and "wait forever" to the serial port library, neither of
// which anybody asking for a time-out wants; 1 ms is the shortest wait the field can express, so
// only those values change. No answer of the reader takes anywhere near a minute, while a caller's
// 2147483647 would block the program for weeks.
struct TimeoutLimits {
    static constexpr int kFloorMs = 1;
    static constexpr int kCeilingMs = 60'000;
    int floorMs = kFloorMs;
    int ceilingMs = kCeilingMs;
};

// The time-outs an exchange runs on, once clamped, and the time the longest frame takes on the
// line. An exchange ends at the latest writeMs + totalMs + frameMs + nextCharMs after it starts:
// the first byte of the answer must come within totalMs of the request, the rest within
// frameMs + nextCharMs of the first byte.
struct ExchangeTiming {
    // Below this speed the longest frame would stretch the deadline beyond all reason; a line that
    // slow counts as this slow.
    static constexpr int kSlowestBaud = 300;

    int writeMs = 500;
    int totalMs = 500;
    int nextCharMs = 500;
    int frameMs = 71;  // 68 bytes of 10 bits at 9600 Bd, rounded up

    // The timing for a port record, and in `note` what had to be changed (empty: nothing).
    static ExchangeTiming For(const TPortParams& params, const TimeoutLimits& limits,
                              std::string& note);
    int BoundMs() const { return writeMs + totalMs + frameMs + nextCharMs; }
};

}  // namespace velmora::device
