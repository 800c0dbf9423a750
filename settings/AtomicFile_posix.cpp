#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace velmora {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closing reports write-back errors that a plain destructor would swallow.
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            ThrowErrno("close");
        }
    }

  private:
    int fd_;
};

// Removes the temporary file unless the rename has consumed it.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    const std::filesystem::path& path() const { return path_; }
    void Release() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("write");
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

namespace {

// Writes the content over the file itself, for a file whose other names must see it too.
void RewriteInPlace(const std::filesystem::path& path, std::string_view content,
                    const WriteAllFn& writeAll) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0) {
        ThrowErrno("open " + path.string());
    }
    writeAll(file.get(), content);
    if (::ftruncate(file.get(), static_cast<off_t>(content.size())) != 0) {
        ThrowErrno("truncate");
    }
    if (::fsync(file.get()) != 0) {
        ThrowErrno("fsync");
    }
    file.Close();
}

}  // namespace

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const WriteAllFn& writeAll) {
    const auto target = FinalTarget(path);
    auto folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0) {
        ThrowErrno("stat " + folder.string());
    }
    if ((folderStat.st_mode & kAnyWriteBit) == 0) {
        throw std::system_error(EACCES, std::generic_category(), "read-only folder");
    }

    // A new file is writable by the folder's group, whatever the umask: operators who share a
    // run folder share its settings.
    mode_t mode = 0664;
    struct stat fileStat {};
    const bool exists = ::stat(target.c_str(), &fileStat) == 0;
    if (exists) {
        if ((fileStat.st_mode & kAnyWriteBit) == 0) {
            throw std::system_error(EACCES, std::generic_category(), "read-only file");
        }
        // Replacing a file needs only the folder's permission; the file's own decides.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            ThrowErrno("no permission to write " + target.string());
        }
        if (fileStat.st_nlink > 1) {
            RewriteInPlace(target, content, writeAll);
            return;
        }
        mode = fileStat.st_mode & 07777;
    } else if (errno != ENOENT) {
        ThrowErrno("stat " + target.string());
    }

    std::string pattern = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("create temporary file");
    }
    FileDescriptor file(fd);
    TemporaryFile temporary(pattern);

    writeAll(file.get(), content);
    if (exists) {
        // Whoever runs the program, the file stays its owner's; a change of owner would lock the
        // owner out of their own settings.
        struct stat newStat {};
        if (::fstat(file.get(), &newStat) != 0) {
            ThrowErrno("fstat");
        }
        if ((newStat.st_uid != fileStat.st_uid || newStat.st_gid != fileStat.st_gid) &&
            ::fchown(file.get(), fileStat.st_uid, fileStat.st_gid) != 0) {
            ThrowErrno("keep the owner of " + target.string());
        }
    }
    if (::fchmod(file.get(), mode) != 0) {
        ThrowErrno("fchmod");
    }
    if (::fsync(file.get()) != 0) {
        ThrowErrno("fsync");
    }
    file.Close();

    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        ThrowErrno("rename");
    }
    temporary.Release();

    // The rename is durable only once the folder itself is on disk.
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0) {
        ::fsync(folderFd.get());
    }
}

std::string ReadFileIfExists(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        ThrowErrno(path.string());
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(path.string());
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

FolderWriteLock::FolderWriteLock(const std::filesystem::path& folder,
                                 std::chrono::milliseconds patience) {
    const auto name = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("open " + name.string());
    }
    // Another writer holds the lock only for one write; waiting in steps keeps a holder that
    // never lets go from freezing the program.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "lock " + name.string());
        }
        ::usleep(5000);
    }
    handle_ = fd;
}

FolderWriteLock::~FolderWriteLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));  // closing lets go of the lock
    }
}

}  // namespace velmora
