#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace velmora::device {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
inline int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace velmora::device
