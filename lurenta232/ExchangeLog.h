#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "LogFile.h"

namespace velmora::device {

// A run of bytes of a frame that the log must not show.
struct HiddenBytes {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The exchange log: one line per request, answer, failure or note, each led by a time stamp in the
// caller's pattern. The lines of one exchange are kept until Flush, which writes them at once: an
// idle poll then costs the log one look at its path and one write. The file never grows past
// kMaxBytes (unless one exchange's lines alone are more): when the lines would take it past, the
// file becomes <name>.1 (replacing the previous one) and a new file starts. Logging never fails an
// exchange; a log that cannot be written is skipped.
class ExchangeLog {
  public:
    ExchangeLog() = default;
    ExchangeLog(const ExchangeLog&) = delete;
    ExchangeLog& operator=(const ExchangeLog&) = delete;
    ~ExchangeLog() { Flush(); }

    static constexpr std::uintmax_t kMaxBytes = 4 * 1024 * 1024;

    struct Settings {
        std::filesystem::path file;  // empty: no log
        std::string timeFormat;
        std::string sendPrefix;
        std::string receivePrefix;
        std::uintmax_t maxBytes = kMaxBytes;
    };

    void Configure(Settings settings);
    bool enabled() const { return !settings_.file.empty(); }

    // `hidden` bytes (a password) are written as "**": the log is readable by the run folder's
    // group, and a password in it would open every protected card it was used for.
    void Sent(std::span<const std::uint8_t> bytes, HiddenBytes hidden = {});
    void Received(std::span<const std::uint8_t> bytes);
    void Failure(std::uint8_t code, const std::string& description);
    // Something the library decided on its own that the reader of the log should know.
    void Note(const std::string& text);

    // Writes the lines kept since the last call. The file stays open between calls; what stands
    // at the path is looked at each time: a log moved or deleted (by its rotation, here or in
    // another program, or by an operator) is another file, and the lines go to a new one at the
    // path.
    void Flush();

    // Time stamp pattern: dd day, mm month, yyyy or yy year, hh hour, nn minute, ss second,
    // zzz millisecond; every other character stands for itself.
    static std::string FormatTime(const std::string& pattern,
                                  std::chrono::system_clock::time_point when);

  private:
    void Append(const std::string& body);

    Settings settings_;
    std::string lines_;  // kept until Flush
    LogFile file_;
};

}  // namespace velmora::device
