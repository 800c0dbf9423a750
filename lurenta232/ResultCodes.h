#pragma once

#include <cstdint>

namespace velmora::device {

// Failures that the library itself reports; the reader's own status bytes pass through unchanged.
inline constexpr std::uint8_t kResultBadChecksum = 248;
inline constexpr std::uint8_t kResultUnparsable = 249;
inline constexpr std::uint8_t kResultPortNotSet = 250;
inline constexpr std::uint8_t kResultInvalidArguments = 251;
inline constexpr std::uint8_t kResultReadError = 252;
inline constexpr std::uint8_t kResultWriteError = 253;
inline constexpr std::uint8_t kResultOpenFailed = 254;
inline constexpr std::uint8_t kResultNoAnswer = 255;

// Result of a record setter.
inline constexpr std::uint8_t kRecordAccepted = 0;
inline constexpr std::uint8_t kRecordRefused = 3;

}  // namespace velmora::device
