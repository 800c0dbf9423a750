#pragma once

// A capture file's bytes turned into samples as they arrive, in pieces of any size, so that a
// file is never held whole and a hostile one is refused as soon as it shows what it is.
//
// What a capture file is (Capture.h): text, one signed sample per line as Proxmark3 traces and
// FormatCapture write it, or else raw bytes, one two's-complement sample each. The file's first
// kCaptureKindBytes decide which: text when every byte there could stand in a text file (printable
// ASCII, tab, CR, LF, or well-formed UTF-8), raw otherwise. A real raw capture (a Proxmark3 holds
// at most some 40,000 samples) fits in that stretch whole, and crosses zero within a few samples,
// which puts bytes no text has into it. Text must then be samples throughout: a float, "NaN",
// "0x10", a digit of another script or a typo is no sample, and the file is no capture.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Capture.h"

namespace velmora::transponder {

// Why a file gives no capture.
class CaptureError : public std::runtime_error {
  public:
    enum class Kind {
        Unreadable,   // the system would not open or read it
        NotACapture,  // its contents are not samples as Capture.h describes them
        TooLarge,     // beyond the size limit
    };
    CaptureError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The refusal of a file beyond `maxBytes`, also for one whose size is known before it is read.
CaptureError TooLargeError(std::size_t maxBytes);

// Where the text-or-raw decision is taken; see above.
inline constexpr std::size_t kCaptureKindBytes = 64 * 1024;

class CaptureParser {
  public:
    // `maxBytes`: the most the file may hold. `expectedBytes`: its size when known beforehand (a
    // regular file), so that raw samples take their memory at once instead of by doubling.
    explicit CaptureParser(std::size_t maxBytes = kMaxCaptureFileBytes,
                           std::size_t expectedBytes = 0);

    // The next bytes of the file. Throws CaptureError (NotACapture, TooLarge) as soon as they
    // show that the file is no capture.
    void Feed(std::string_view bytes);
    // The capture, once the file has ended. Throws CaptureError (NotACapture) for a file with no
    // samples, and for a text file whose last word is no sample.
    Capture Finish();

  private:
    enum class Kind { Undecided, Text, Raw };

    void Decide(bool fileEnded);
    void FeedText(std::string_view text);
    void EndWord();
    [[noreturn]] void RefuseWord() const;

    std::size_t maxBytes_;
    std::size_t expectedBytes_;
    std::size_t bytesSeen_ = 0;
    Kind kind_ = Kind::Undecided;
    std::string head_;  // the bytes before the decision
    Capture capture_;

    // The text word being read.
    std::size_t line_ = 1;
    bool inWord_ = false;
    bool wordBroken_ = false;  // holds something other than a sign and digits
    bool negative_ = false;
    int digits_ = 0;
    int magnitude_ = 0;  // stops growing once beyond any sample
    std::string wordStart_;
};

}  // namespace velmora::transponder
