#pragma once

#include "Backend.h"

namespace velmora::device {

// Reads and drops what is waiting on the line before a request goes out, and logs how much went.
// With `abandoned` set (an answer was given up part-way, and its rest may still be coming), first
// takes bytes until the line is quiet for NextCharTimeout, for no longer than `answerMs` beyond
// TotalTimeout; clears the flag.
void DropLeftovers(const BackendContext& context, bool& abandoned, int answerMs);

}  // namespace velmora::device
