#pragma once

#include <exception>
#include <utility>

namespace velmora {

// Runs a step on every way out of a scope, including an exception. A failure of the step itself
// is swallowed while another exception is already on its way, since destructors must not throw.
template <typename Step>
class ScopeExit {
  public:
    explicit ScopeExit(Step step) : step_(std::move(step)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        try {
            step_();
        } catch (...) {
        }
    }

  private:
    Step step_;
};

}  // namespace velmora
