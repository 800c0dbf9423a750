#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Writes all of `data` to the open descriptor or throws std::system_error. A parameter so that
// tests can make the write of the new content fail part-way.
using WriteAllFn = std::function<void(int fd, std::string_view data)>;

void WriteAll(int fd, std::string_view data);

// The file a path finally names once every symbolic link on the way is followed; the path itself
// when it is no link. A link that leads nowhere yields the missing file it names.
std::filesystem::path FinalTarget(const std::filesystem::path& path);

// Replaces the file's content so that a crash or a kill at any moment leaves either the old or the
// new content, never a mixture: the new text goes to a temporary file beside it, is flushed to
// disk, takes the old file's place in one rename, and the folder entry is flushed too.
// - A symbolic link stays a link: its final target is replaced.
// - The new file keeps the old one's owner, group and permission bits; where they cannot be kept,
//   nothing is written.
// - A file the process could not write in place is refused, also when the folder would take a new
//   file; so is a file or folder marked read-only even where the process could override the mark
//   (running as root), because the mark is the owner's explicit wish.
// - A file with several hard links is rewritten in place, so that every name keeps seeing the same
//   content; that write is not proof against a crash half-way.
// Throws std::system_error on any failure; the old file is then untouched.
void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const WriteAllFn& writeAll = WriteAll);

// The file's whole content; empty when it does not exist. Throws std::system_error, with the
// system's reason, when it exists but cannot be read.
std::string ReadFileIfExists(const std::filesystem::path& path);

// Holds the advisory lock that every writer of the files in one folder takes for a whole
// read-change-replace, so that two programs sharing a file never lose each other's changes. Where
// the system can lock a folder (flock), the folder itself is locked: a lock file beside the
// settings would be one more file to manage. Windows locks only files' bytes, so there it is a
// hidden file "velmora-write.lock" in the folder.
// Waits up to `patience` for another holder; throws std::system_error when it cannot get the lock.
class FolderWriteLock {
  public:
    explicit FolderWriteLock(const std::filesystem::path& folder,
                             std::chrono::milliseconds patience = std::chrono::seconds(5));
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;
    ~FolderWriteLock();

  private:
    // A descriptor, or a Windows handle; -1 is "none" for both.
    std::intptr_t handle_ = -1;
};

// Removes what killed writes left of their temporary files ("<name>.XXXXXX" beside the final
// target of `path`), under the folder's write lock so that no write in progress loses its file.
// Failures are ignored: debris is no reason to stop.
void RemoveLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace velmora
