#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Backend.h"
#include "Deadline.h"

namespace velmora::device {

// The road a command-line device's text takes on the line, on the same floor as FrameLine (the
// open link, the port record's time-outs, the exchange log): a command line goes out, and what
// comes back is its echo, its output and the next prompt. A device without frames has nothing to
// check a byte against but the echo of what was sent, so a wait ends when the prompt is in behind
// the echo, when the echo is not what was sent, when the caller finds what it waits for in the
// output, or at its deadline.
class ShellLine {
  public:
    enum class Arrival { Prompt, Found, EchoMismatch, TimedOut };

    // Whatever is waiting on the line is dropped (and said in the log), then `command` goes out
    // with the Enter key. An empty command is the Enter key alone.
    void SendCommand(const BackendContext& context, std::string_view command);
    // Ctrl+C. Nothing is dropped: the output of the command it stops is still to come.
    void SendInterrupt(const BackendContext& context);
    // Takes what comes without a command of ours before it (a banner).
    void ExpectUnasked();

    // Takes text until one of the ends above, or `by`. Every byte taken goes to the log.
    Arrival Await(const BackendContext& context, Clock::time_point by,
                  const std::function<bool(std::string_view output)>& found = {});

    // What the command printed: the text behind its echo, without escape sequences (before the
    // echo is complete, empty).
    const std::string& output() const { return output_; }

  private:
    void Settle();

    std::string raw_;
    std::string echo_;  // what the command line's echo must read
    bool echoed_ = false;
    bool mismatch_ = false;
    std::string output_;
};

}  // namespace velmora::device
