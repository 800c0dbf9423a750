#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Writes all of `data` to the open descriptor or throws std::system_error. A parameter so that
// tests can make the write of the new content fail part-way.
using WriteAllFn = std::function<void(int fd, std::string_view data)>;

void WriteAll(int fd, std::string_view data);

// Replaces the file's content so that a crash or a kill at any moment leaves either the old or the
// new content, never a mixture: the new text goes to a temporary file beside it, is flushed to
// disk, takes the old file's place in one rename, and the folder entry is flushed too.
// A file or folder marked read-only is refused even where the process could override the mark
// (running as root), because the mark is the owner's explicit wish.
// Throws std::system_error on any failure; the old file is then untouched.
void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const WriteAllFn& writeAll = WriteAll);

// The file's whole content; empty when it does not exist. Throws std::system_error when it exists
// but cannot be read.
std::string ReadFileIfExists(const std::filesystem::path& path);

}  // namespace velmora
