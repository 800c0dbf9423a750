#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "FileDescriptor.h"

namespace velmora::device {

// A run of bytes of a frame that the log must not show.
struct HiddenBytes {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The exchange log: one line per request, answer, failure or note, each led by a time stamp in the
// caller's pattern. The file never grows past kMaxBytes: when a line would take it past, the file
// becomes <name>.1 (replacing the previous one) and a new file starts. Logging never fails an
// exchange; a log that cannot be written is skipped.
class ExchangeLog {
  public:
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

    // Time stamp pattern: dd day, mm month, yyyy or yy year, hh hour, nn minute, ss second,
    // zzz millisecond; every other character stands for itself.
    static std::string FormatTime(const std::string& pattern,
                                  std::chrono::system_clock::time_point when);

  private:
    void Append(const std::string& body);
    void Open();

    Settings settings_;
    FileDescriptor file_;
    // Which file file_ is, to tell whether the path still names it.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace velmora::device
