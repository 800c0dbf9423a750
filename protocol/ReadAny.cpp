#include "ReadAny.h"

#include <algorithm>
#include <iterator>

#include "CodePayload.h"

namespace velmora::protocol {

using transponder::Family;

std::vector<std::uint8_t> ReadAnyRequest(std::optional<Family> first) {
    if (!first) {
        return {};
    }
    return {ReadCommand(CommandsOf(*first))};
}

std::optional<std::vector<Family>> ReadAnyOrder(std::span<const std::uint8_t> data) {
    std::vector<Family> order(std::begin(transponder::kAllFamilies),
                              std::end(transponder::kAllFamilies));
    if (data.empty()) {
        return order;
    }
    const auto named = data.size() == 1 ? DecodeCommand(data[0]) : std::nullopt;
    if (!named || named->step != kReadOffset) {
        return std::nullopt;
    }
    std::stable_partition(order.begin(), order.end(),
                          [&](Family family) { return family == named->family; });
    return order;
}

std::optional<ReadAnyAnswer> ParseReadAnyAnswer(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return std::nullopt;
    }
    const auto read = DecodeCommand(data[0]);
    if (!read || read->step != kReadOffset) {
        return std::nullopt;
    }
    return ReadAnyAnswer{read->family, data.subspan(1)};
}

}  // namespace velmora::protocol
