#pragma once

#include <atomic>
#include <cstddef>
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
// output, or at its deadline. Whatever keeps coming, the deadline holds, and each byte is looked at
// a bounded number of times: a device that floods the line costs its deadline and no more.
class ShellLine {
  public:
    enum class Arrival { Prompt, Found, EchoMismatch, TimedOut, Stopped };

    // The output kept for the caller; text beyond it is counted, and its end still watched for
    // the prompt. No answer of a command we send comes near it.
    static constexpr std::size_t kKeptChars = 64 * 1024;
    // How much of one wait's bytes the log shows; an answer beyond it is logged as its beginning
    // and its size.
    static constexpr std::size_t kLoggedBytes = 4096;

    // Whatever is waiting on the line is dropped (and said in the log), then `command` goes out
    // with the Enter key. An empty command is the Enter key alone.
    void SendCommand(const BackendContext& context, std::string_view command);
    // Ctrl+C. Nothing is dropped: the output of the command it stops is still to come.
    void SendInterrupt(const BackendContext& context);
    // Takes what comes without a command of ours before it (a banner).
    void ExpectUnasked();

    // Takes text until one of the ends above, or `by`; with `stoppable`, also until the caller
    // asks a read to stop (Stopped). The bytes taken go to the log, up to kLoggedBytes of them.
    Arrival Await(const BackendContext& context, Clock::time_point by,
                  const std::function<bool(std::string_view output)>& found = {},
                  bool stoppable = false);

    // What the command printed: the text behind its echo, without escape sequences (before the
    // echo is complete, empty); its first kKeptChars characters.
    const std::string& output() const { return output_; }
    // How many characters of output came beyond what output() keeps.
    std::size_t dropped() const { return dropped_; }

  private:
    void Reset(std::string_view echo);
    // Turns the bytes just read into plain text; an escape sequence they cut off waits for the
    // rest.
    void Take(std::string_view bytes);
    void TakePlain(std::string_view plain);
    void AddOutput(std::string_view plain);
    bool EndsWithPrompt() const;

    std::string pending_;  // the start of an escape sequence the last read cut off
    std::string beforeEcho_;
    std::string echo_;  // what the command line's echo must read
    bool echoed_ = false;
    bool mismatch_ = false;
    std::string output_;
    std::string tail_;  // the end of the output once it outgrew kKeptChars
    std::size_t dropped_ = 0;
};

}  // namespace velmora::device
