#pragma once

// The device library's four functions, bound at load time (liblurenta232.so).
// Every function catches everything inside; none lets an exception out.

#include <cstdint>

#include "DllTypes.h"

extern "C" {

// Each setter copies the record it is given (nothing is kept by address) and returns 0, or
// 3 when the record is refused (a wrong size field, an unknown protocol, a log path without its
// terminator); a refused record leaves the previous values in force.
std::uint8_t W_SetProtocolParams(const TProtocolParams* params);
std::uint8_t W_SetPortParams(const TPortParams* params);
std::uint8_t W_SetLogParams(const TLogParams* params);

// One blocking command exchange with the reader.
//   address        always 0
//   command        the command byte
//   dataLength     number of bytes at `data`, 0..kMaxRequestData
//   data           read only when dataLength > 0; may be null otherwise
//   responseLength on entry the capacity of `response`, on return the number of bytes written
//   response       receives the answer's data; never written past the capacity; may be null when
//                  the capacity is 0
// Returns the result code: the reader's status byte (0 or 0x55 success, 1..7 NACK1..NACK7), or a
// failure of the link: 248 bad checksum, 249 answer cannot be parsed, 250 port not set,
// 251 invalid arguments, 252 read error, 253 write error, 254 port cannot be opened,
// 255 no answer.
std::uint8_t W_IO(std::uint8_t address, std::uint8_t command, std::int32_t dataLength,
                  const std::uint8_t* data, std::int32_t* responseLength, std::uint8_t* response);

}  // extern "C"
