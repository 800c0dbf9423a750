#include "CallerBuffer.h"

#include <algorithm>

#include "Codes.h"

namespace velmora::device {

std::uint8_t PutAnswer(const BackendContext& context, std::span<const std::uint8_t> answer,
                       std::int32_t capacity, std::int32_t* responseLength,
                       std::uint8_t* response) {
    if (answer.size() > static_cast<std::size_t>(capacity)) {
        context.log.Failure(protocol::kResultUnparsable, "answer longer than the caller's buffer");
        return protocol::kResultUnparsable;
    }
    std::copy(answer.begin(), answer.end(), response);
    *responseLength = static_cast<std::int32_t>(answer.size());
    return protocol::kStatusOk;
}

}  // namespace velmora::device
