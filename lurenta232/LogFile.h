#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace velmora::device {

// The exchange log's file, appended to and let go of as the log decides; closed when its owner
// goes. Which file it is stays known, so that a log moved or deleted behind its back is noticed
// from one look at the path. On Linux the file stays open between appends. Windows deletes a file
// that some program holds open only once the last handle closes, so an operator's delete of the
// log would wait for the program's end and take every line written meanwhile with it: there the
// file is opened for each append and closed again.
class LogFile {
  public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { Close(); }

    bool valid() const;
    // Opens the file at `path` for appending, making it when it is missing; stays closed when it
    // cannot.
    void Open(const std::filesystem::path& path);
    // Whether `path` still names the open file.
    bool StillAt(const std::filesystem::path& path) const;
    // Every byte at the end of the file, or false (the file is then best closed).
    bool Append(std::string_view bytes);
    void Close();

    // `from` takes the name `to`, replacing what had it; failures are ignored, since a log that
    // cannot turn over goes on at its old name.
    static void Rotate(const std::filesystem::path& from, const std::filesystem::path& to);

  private:
    // The open descriptor (Linux), -1 for none.
    std::intptr_t handle_ = -1;
    // The file appended to, for Windows' open per append; empty when there is none.
    std::filesystem::path path_;
    // Which file it is: a device and inode, or a volume and file index.
    std::uint64_t volume_ = 0;
    std::uint64_t index_ = 0;
};

// The local time of `seconds`, safe to call from any thread.
std::tm LocalTime(std::time_t seconds);

}  // namespace velmora::device
