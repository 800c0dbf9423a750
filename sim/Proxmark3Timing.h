#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::sim::proxmark3 {

// How long the open firmware of a generic build (no flash memory, so its built-in T55xx downlink
// table) keeps the field on, off and waiting for each T55xx command. Every figure is from its
// source; lurenta232/devices/PROXMARK3.md ("Time on the card") gives file and line.

// Each LF command first sets the FPGA up for the reader field and lets the antenna settle.
inline constexpr std::chrono::microseconds kAntennaSettling{50'000};
// Then, before a T55xx command's first gap, the tag is left to power up.
inline constexpr std::chrono::microseconds kStartWait{4'000};
// After a block write the field stays on, the chip's programming inside it; in test mode less.
inline constexpr std::chrono::microseconds kFieldAfterWrite{20'000};
inline constexpr std::chrono::microseconds kFieldAfterTestWrite{5'184};
// After a block read command the field is on this long before the sampling starts.
inline constexpr std::chrono::microseconds kReadGap{1'096};

// The four downlink modes as the command's flags number them (bits 3-4).
enum class Downlink : std::uint8_t {
    Fixed = 0,
    LongLeadingReference = 1,
    LeadingZero = 2,
    OneOf4 = 3
};

// One T55xx command as the firmware builds it before it sends it.
struct T55xxCommand {
    Downlink downlink = Downlink::Fixed;
    bool reset = false;  // the reset opcode alone
    bool page1 = false;
    bool testMode = false;
    std::optional<std::uint32_t> password;
    bool withAddress = true;            // false for a regular read (block 0xff)
    std::optional<std::uint32_t> data;  // a write's block; none for a read
    int block = 0;
};

// The time from the firmware's setting up the field to its last bit sent: antenna settling, the
// start wait, the start gap, every bit's field-on time at its value and the gap after it.
std::chrono::microseconds DownlinkTime(const T55xxCommand& command);

// A block write command as the firmware's T55xx write takes it, answered once the field it keeps
// on afterwards goes off.
std::chrono::microseconds BlockWriteTime(const T55xxCommand& command);

}  // namespace velmora::sim::proxmark3
