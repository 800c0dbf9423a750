#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// An ordinary failure: the running operation stops and its message reaches the operator
// through the window's one guard.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Ends the running operation and its handler without any further message; raised after
// the operator has already been told why (a warning box).
class SilentAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "operation aborted"; }
};

}  // namespace velmora
