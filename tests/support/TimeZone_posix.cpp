#include <cstdlib>
#include <ctime>

#include "TimeZone.h"

namespace velmora::testing {

void UseTimeZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

}  // namespace velmora::testing
