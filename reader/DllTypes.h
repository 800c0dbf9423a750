#pragma once

// The three parameter records handed to the device library, byte for byte as the library reads
// them: little-endian integers, each at a multiple of its own width.

#include <cstddef>
#include <cstdint>

extern "C" {

struct TProtocolParams {
    std::uint8_t Protocol;  // 1: the framing of the reader protocol, version 1
    std::uint8_t Reserved1[3];
    std::int32_t Mode;  // 1; kept by the library, no effect in this version
};

struct TPortParams {
    std::int32_t Size;  // sizeof(TPortParams)
    std::uint8_t Port;  // COM port number; 0 = not set
    std::uint8_t Reserved1[3];
    std::int32_t Baud;             // line speed, bits per second
    std::int32_t WriteTimeout;     // ms for the request's bytes to leave the port
    std::int32_t TotalTimeout;     // ms to wait for the first byte of the reader's answer
    std::int32_t NextCharTimeout;  // ms to wait for each further byte of the answer
};

inline constexpr std::size_t kLogPathCapacity = 261;  // 260 characters and the terminator

struct TLogParams {
    std::int32_t Size;  // sizeof(TLogParams)
    char LogFile[kLogPathCapacity];
    char TimeFormat[65];
    char SendPrefix[21];
    char ReceivePrefix[21];
    std::uint16_t Reserved2;  // 155 by convention; no meaning in this library
    std::uint8_t Reserved3;   // 75 by convention; no meaning in this library
    std::uint8_t Reserved4;
};

}  // extern "C"

static_assert(sizeof(TProtocolParams) == 8);
static_assert(offsetof(TProtocolParams, Protocol) == 0);
static_assert(offsetof(TProtocolParams, Mode) == 4);

static_assert(sizeof(TPortParams) == 24);
static_assert(offsetof(TPortParams, Size) == 0);
static_assert(offsetof(TPortParams, Port) == 4);
static_assert(offsetof(TPortParams, Baud) == 8);
static_assert(offsetof(TPortParams, WriteTimeout) == 12);
static_assert(offsetof(TPortParams, TotalTimeout) == 16);
static_assert(offsetof(TPortParams, NextCharTimeout) == 20);

static_assert(sizeof(TLogParams) == 376);
static_assert(offsetof(TLogParams, Size) == 0);
static_assert(offsetof(TLogParams, LogFile) == 4);
static_assert(offsetof(TLogParams, TimeFormat) == 265);
static_assert(offsetof(TLogParams, SendPrefix) == 330);
static_assert(offsetof(TLogParams, ReceivePrefix) == 351);
static_assert(offsetof(TLogParams, Reserved2) == 372);
static_assert(offsetof(TLogParams, Reserved3) == 374);
