#pragma once

// The program's requests as the device exchange tests send them through the device library.

#include <array>
#include <cstdint>
#include <vector>

#include "CodePayload.h"
#include "Device.h"

namespace velmora::testing {

struct Exchange {
    std::uint8_t result = 0;
    std::vector<std::uint8_t> data;
};

inline Exchange Run(device::Device& device, std::uint8_t command,
                    std::vector<std::uint8_t> data = {}, std::int32_t capacity = 64) {
    std::array<std::uint8_t, 64> buffer{};
    std::int32_t length = capacity;
    Exchange exchange;
    exchange.result = device.Exchange(command, static_cast<std::int32_t>(data.size()),
                                      data.empty() ? nullptr : data.data(), &length, buffer.data());
    exchange.data.assign(buffer.begin(), buffer.begin() + length);
    return exchange;
}

// The read command of a format's family; prepare and write follow it.
inline std::uint8_t Base(transponder::Format format) {
    return protocol::ReadCommand(protocol::CommandsOf(transponder::FamilyOf(format)));
}

// Write step 2's payload.
inline std::vector<std::uint8_t> Payload(transponder::Format format,
                                         const transponder::CardCode& code, std::uint8_t flag) {
    return protocol::WritePayload({format, code, flag});
}

inline std::uint8_t Flag(transponder::Chip chip, bool password = false, bool lock = false) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(chip) << protocol::kFlagChipShift) |
                                     (password ? protocol::kFlagHasPassword : 0) |
                                     (lock ? protocol::kFlagLock : 0));
}

}  // namespace velmora::testing
