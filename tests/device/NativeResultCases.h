#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace velmora::testing {

// One exchange with the virtual reader-writer speaking the native protocol, and the result code
// and answer it must give. The reader starts each row with the EM-Marine card 01 02 03 / 1234,
// every family offered and no fault; `arrange` is what is typed on its console first. Shared by
// the library's own test on Linux and the Windows test of Lurenta232.dll under Wine, so both hold
// the library to one table.
struct NativeResultCase {
    const char* name;
    const char* arrange;  // console lines, separated by '\n'; may be empty
    std::uint8_t command;
    std::int32_t capacity;
    std::uint8_t result;
    std::vector<std::uint8_t> data;
};

inline void PrintTo(const NativeResultCase& row, std::ostream* out) {
    *out << row.name;
}

// The port record's two time-outs the table is built for: a gap of three next-character
// time-outs must give up the answer, and silence must end after the total one.
inline constexpr int kTableTotalTimeout = 150;
inline constexpr int kTableNextCharTimeout = 60;

inline const std::vector<std::uint8_t> kTableEmCode = {0x01, 0x02, 0x03, 0x04, 0xD2};

// Brings the reader back to the start of every row.
inline constexpr const char* kTableReset = "fault off\ncaps 3F\ncard em 010203 1234";

inline std::vector<NativeResultCase> NativeResultCases() {
    return {
        {"ReadsTheCard", "", 0x10, 6, 0x00, kTableEmCode},
        {"NoCardIsNack6", "remove", 0x10, 6, 6, {}},
        {"Nack1", "fault nack 1", 0x10, 6, 1, {}},
        {"Nack2", "fault nack 2", 0x10, 6, 2, {}},
        {"Nack3", "fault nack 3", 0x10, 6, 3, {}},
        {"Nack4", "fault nack 4", 0x10, 6, 4, {}},
        {"Nack5", "fault nack 5", 0x10, 6, 5, {}},
        {"Nack7", "fault nack 7", 0x10, 6, 7, {}},
        {"SilenceIs255", "fault silence", 0x10, 6, 255, {}},
        {"GarbageIs249", "fault garbage", 0x10, 6, 249, {}},
        {"BadChecksumIs248", "fault checksum", 0x10, 6, 248, {}},
        {"StrayBytesAre249", "fault stray", 0x10, 6, 249, {}},
        {"ShortAnswerPassesWithItsLength", "fault short", 0x10, 6, 0x00, {0x01, 0x02, 0x03, 0x04}},
        {"LongAnswerThatStillFits",
         "fault long",
         0x10,
         6,
         0x00,
         {0x01, 0x02, 0x03, 0x04, 0xD2, 0x00}},
        {"LongAnswerPastCapacityIs249", "fault long", 0x10, 5, 249, {}},
        {"AnswerPastCapacityIs249", "", 0x00, 10, 249, {}},
        {"GapLongerThanNextCharTimeoutIs249", "fault slow 180", 0x10, 6, 249, {}},
        {"UnknownCommandIsNack2", "", 0x44, 6, 2, {}},
        {"FamilyTheReaderLacksIsNack2", "caps 03", 0x20, 6, 2, {}},
    };
}

}  // namespace velmora::testing
