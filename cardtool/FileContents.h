#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cardtool {

// A file's whole contents to read through, for as long as the object lives. A regular file is
// mapped, not copied: a capture is read once and thrown away, and a copy of it would cost a fresh
// page of memory for every 4 KiB. Anything else (a pipe, a terminal) is read into memory.
class FileContents {
  public:
    // Nothing when the file cannot be opened or read.
    static std::optional<FileContents> Open(const std::filesystem::path& path);

    FileContents(FileContents&& other) noexcept;
    FileContents& operator=(FileContents&&) = delete;
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;
    ~FileContents();

    std::string_view view() const { return view_; }

  private:
    FileContents() = default;

    void* mapping_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::string copy_;
    std::string_view view_;
};

}  // namespace velmora::cardtool
