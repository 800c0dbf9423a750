#include "Proxmark3Timing.h"

#include <array>
#include <vector>

namespace velmora::sim::proxmark3 {
namespace {

using std::chrono::microseconds;

// The downlink table of a build without flash, in microseconds: start gap, write gap, and the
// field-on time for the symbols 0 to 3 (2 and 3 only in 1-of-4 mode).
struct Timing {
    int startGap;
    int writeGap;
    std::array<int, 4> symbol;
};
constexpr std::array<Timing, 4> kTable{{
    {31 * 8, 20 * 8, {18 * 8, 50 * 8, 0, 0}},
    {31 * 8, 20 * 8, {18 * 8, 50 * 8, 0, 0}},
    {31 * 8, 20 * 8, {18 * 8, 40 * 8, 0, 0}},
    {31 * 8, 20 * 8, {18 * 8, 34 * 8, 50 * 8, 66 * 8}},
}};
// The long leading reference pulse is the 0 symbol lengthened by this much.
constexpr int kLongReferenceExtra = 136 * 8;

void Put(std::vector<bool>& bits, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bits.push_back(((value >> i) & 1U) != 0);
    }
}

std::vector<bool> Bits(const T55xxCommand& command) {
    std::vector<bool> bits;
    const bool framed =
        command.downlink == Downlink::LeadingZero || command.downlink == Downlink::OneOf4;
    if (command.downlink == Downlink::LeadingZero) {
        Put(bits, 0, 1);
    }
    if (command.downlink == Downlink::OneOf4) {
        Put(bits, 0, 2);  // its reference bit and one more zero
    }
    if (command.reset) {
        Put(bits, 0, 2);
        return bits;
    }
    Put(bits, command.testMode ? 0 : 1, 1);
    Put(bits, command.testMode || command.page1 ? 1 : 0, 1);
    if (command.password) {
        if (framed) {
            Put(bits, 0, 2);
        }
        Put(bits, *command.password, 32);
    }
    if (command.withAddress) {
        Put(bits, 0, 1);  // the lock bit, never set
    }
    if (command.data) {
        Put(bits, *command.data, 32);
    }
    if (command.withAddress) {
        Put(bits, static_cast<std::uint32_t>(command.block & 7), 3);
    }
    return bits;
}

}  // namespace

microseconds DownlinkTime(const T55xxCommand& command) {
    const auto& timing = kTable[static_cast<std::size_t>(command.downlink) & 3U];
    const auto bits = Bits(command);
    long us = timing.startGap;
    if (command.downlink == Downlink::LongLeadingReference) {
        us += timing.symbol[0] + kLongReferenceExtra + timing.writeGap;
    }
    if (command.downlink == Downlink::OneOf4) {
        // Two bits a symbol; an odd last bit is never sent.
        for (std::size_t i = 0; i + 1 < bits.size(); i += 2) {
            const int symbol = (bits[i] ? 2 : 0) + (bits[i + 1] ? 1 : 0);
            us += timing.symbol[static_cast<std::size_t>(symbol)] + timing.writeGap;
        }
    } else {
        for (const bool bit : bits) {
            us += timing.symbol[bit ? 1 : 0] + timing.writeGap;
        }
    }
    return kAntennaSettling + kStartWait + microseconds(us);
}

microseconds BlockWriteTime(const T55xxCommand& command) {
    return DownlinkTime(command) + (command.testMode ? kFieldAfterTestWrite : kFieldAfterWrite);
}

}  // namespace velmora::sim::proxmark3
