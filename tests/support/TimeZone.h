#pragma once

namespace velmora::testing {

// Sets the process's local time zone from a POSIX TZ text ("MSK-3"), for the C library and Qt.
void UseTimeZone(const char* tz);

}  // namespace velmora::testing
