#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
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

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const WriteAllFn& writeAll) {
    auto folder = path.parent_path();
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

    mode_t mode = 0644;
    struct stat fileStat {};
    if (::stat(path.c_str(), &fileStat) == 0) {
        if ((fileStat.st_mode & kAnyWriteBit) == 0) {
            throw std::system_error(EACCES, std::generic_category(), "read-only file");
        }
        mode = fileStat.st_mode & 07777;
    } else if (errno != ENOENT) {
        ThrowErrno("stat " + path.string());
    }

    std::string pattern = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("create temporary file");
    }
    FileDescriptor file(fd);
    TemporaryFile temporary(pattern);

    writeAll(file.get(), content);
    if (::fchmod(file.get(), mode) != 0) {
        ThrowErrno("fchmod");
    }
    if (::fsync(file.get()) != 0) {
        ThrowErrno("fsync");
    }
    file.Close();

    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) {
            return {};
        }
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::system_error(EIO, std::generic_category(), "read " + path.string());
    }
    return text.str();
}

}  // namespace velmora
