#include "ChameleonEm.h"

#include <algorithm>

namespace velmora::protocol::chameleon {

EmScan ReadEmScan(std::span<const std::uint8_t> data) {
    EmScan scan;
    const auto take = [&](std::span<const std::uint8_t> id, const char* what) {
        scan.id.emplace();
        std::copy_n(id.begin(), kEmIdSize, scan.id->begin());
        scan.what = what;
        return scan;
    };
    if (data.size() == kEmIdSize) {
        return take(data, "EM410x ID without a tag type");
    }
    if (data.size() < 2) {
        scan.what = "an EM answer of " + std::to_string(data.size()) + " byte(s)";
        return scan;
    }
    const auto tag = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    const auto id = data.subspan(2);
    switch (tag) {
        case kTagEm410x:
        case kTagEm410x16:
        case kTagEm410x32:
        case kTagEm410x64:
            if (id.size() == kEmIdSize) {
                return take(id, tag == kTagEm410x16   ? "EM410x ID at RF/16"
                                : tag == kTagEm410x32 ? "EM410x ID at RF/32"
                                : tag == kTagEm410x64 ? "EM410x ID at RF/64"
                                                      : "EM410x ID");
            }
            break;
        case kTagEm410xElectra:
            scan.what = "an Electra card (tag type 104), which this program does not issue";
            return scan;
        default:
            break;
    }
    scan.what = "tag type " + std::to_string(tag) + " with " + std::to_string(id.size()) +
                " ID byte(s), not an EM410x card";
    return scan;
}

std::array<std::uint8_t, 2 + kEmIdSize> EmScanAnswer(
    std::uint16_t tagType, const std::array<std::uint8_t, kEmIdSize>& id) {
    std::array<std::uint8_t, 2 + kEmIdSize> answer{static_cast<std::uint8_t>(tagType >> 8),
                                                   static_cast<std::uint8_t>(tagType)};
    std::copy(id.begin(), id.end(), answer.begin() + 2);
    return answer;
}

}  // namespace velmora::protocol::chameleon
