#include "LineDrain.h"

#include <algorithm>
#include <array>
#include <string>

#include "Deadline.h"
#include "Device.h"

namespace velmora::device {

void DropLeftovers(const BackendContext& context, bool& abandoned, int answerMs) {
    std::array<std::uint8_t, 1024> buffer{};
    std::size_t dropped = 0;
    if (abandoned) {
        abandoned = false;
        const auto giveUpBy =
            Clock::now() + std::chrono::milliseconds(context.timing.totalMs + answerMs +
                                                     context.timing.nextCharMs);
        while (const auto got =
                   context.link.Read(buffer.data(), buffer.size(),
                                     std::min(MsUntil(giveUpBy), context.timing.nextCharMs))) {
            dropped += got;
        }
    }
    while (const auto got = context.link.Read(buffer.data(), buffer.size(), 0)) {
        dropped += got;
    }
    if (dropped > 0) {
        context.log.Note("dropped " + std::to_string(dropped) +
                         " byte(s) left on the line before the request");
    }
}

}  // namespace velmora::device
