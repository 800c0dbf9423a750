#include "ExchangeTiming.h"

#include <algorithm>
#include <cstdint>

#include "Frame.h"

namespace velmora::device {
namespace {

constexpr std::int64_t kLongestFrameBytes = protocol::kFrameOverhead + protocol::kMaxBody;
constexpr std::int64_t kBitsPerByte = 10;  // 8N1: start bit, 8 data bits, stop bit

}  // namespace

ExchangeTiming ExchangeTiming::For(const TPortParams& params, const TimeoutLimits& limits,
                                   std::string& note) {
    std::string changed;
    const auto keep = [&](const char* field, std::int32_t value) {
        const auto kept = std::clamp(value, limits.floorMs, limits.ceilingMs);
        if (kept != value) {
            changed += (changed.empty() ? "" : ", ") + std::string(field) + " " +
                       std::to_string(value) + " ms taken as " + std::to_string(kept) + " ms";
        }
        return kept;
    };
    ExchangeTiming timing;
    timing.writeMs = keep("WriteTimeout", params.WriteTimeout);
    timing.totalMs = keep("TotalTimeout", params.TotalTimeout);
    timing.nextCharMs = keep("NextCharTimeout", params.NextCharTimeout);
    const std::int64_t baud = std::max(params.Baud, kSlowestBaud);
    if (baud != params.Baud) {
        changed += (changed.empty() ? "" : ", ") + std::string("Baud ") +
                   std::to_string(params.Baud) + " counts as " + std::to_string(baud) +
                   " for the answer's deadline";
    }
    timing.frameMs = static_cast<int>((kLongestFrameBytes * kBitsPerByte * 1000 + baud - 1) / baud);
    note = changed.empty() ? std::string()
                           : "port record kept within " + std::to_string(limits.floorMs) + ".." +
                                 std::to_string(limits.ceilingMs) + " ms: " + changed;
    return timing;
}

}  // namespace velmora::device
