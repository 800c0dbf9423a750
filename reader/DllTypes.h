#pragma once

// The three parameter records handed to the device library (its public header documents them),
// and the layout the program relies on, checked where it is built.

#include <cstddef>
#include <cstdint>

#include "lurenta232.h"

inline constexpr std::size_t kLogPathCapacity = LURENTA232_LOG_PATH_CAPACITY;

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
