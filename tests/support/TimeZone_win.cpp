#include <cstdlib>
#include <ctime>

#include "TimeZone.h"

namespace velmora::testing {

void UseTimeZone(const char* tz) {
    ::_putenv_s("TZ", tz);
    ::_tzset();
}

}  // namespace velmora::testing
