#pragma once

// The modelled physical time of the exchanges the benchmarks set their figures against: bytes on
// a 9600-baud 8N1 line, and the card's own RF time as the card model gives it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frame.h"
#include "PtyServer.h"
#include "ReaderOperations.h"

namespace velmora::bench {

inline double Seconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double>(time).count();
}

// Bytes on the line for one exchange: the request frame and the answer frame.
inline std::size_t WireBytes(std::size_t requestData, std::size_t answerData) {
    return 2 * (protocol::kFrameOverhead + 1) + requestData + answerData;
}

// One write-and-verify of an HID 26 code with card flag `flag` on a blank 5557: step 1, step 2
// and the read-back, on the line and in the air.
inline double PhysicalWriteSeconds(const sim::TimingModel& timing, std::uint8_t flag) {
    auto card = transponder::MakeBlank(transponder::Chip::T5557);
    const std::vector<std::uint8_t> payload{26, 0, 0, 0, 0, 0, flag};
    const auto air = sim::PrepareBlank(&card, transponder::Family::Hid, flag, 0).airTime +
                     sim::WriteCode(&card, transponder::Family::Hid, payload, 0).airTime +
                     sim::ReadCode(&card, transponder::Family::Hid).airTime;
    const auto wire =
        timing.ByteTime() * (WireBytes(1, 0) + WireBytes(payload.size(), 0) + WireBytes(0, 6));
    return Seconds(wire) + Seconds(air);
}

}  // namespace velmora::bench
