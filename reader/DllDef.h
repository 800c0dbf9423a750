#pragma once

// The device library's four functions, bound at load time (liblurenta232.so); its public header
// documents each. Every function catches everything inside; none lets an exception out.

#include "DllTypes.h"
