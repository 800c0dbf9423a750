#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "LogFile.h"

namespace velmora::device {

bool LogFile::valid() const {
    return handle_ != -1;
}

void LogFile::Open(const std::filesystem::path& path) {
    Close();
    // A log this program starts is writable by the folder's group whatever the umask, so that
    // the next operator's program can go on with it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd >= 0) {
        ::fchmod(fd, 0664);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) {
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return;
    }
    volume_ = static_cast<std::uint64_t>(opened.st_dev);
    index_ = static_cast<std::uint64_t>(opened.st_ino);
    handle_ = fd;
}

bool LogFile::StillAt(const std::filesystem::path& path) const {
    struct stat atPath {};
    return valid() && ::stat(path.c_str(), &atPath) == 0 &&
           static_cast<std::uint64_t>(atPath.st_dev) == volume_ &&
           static_cast<std::uint64_t>(atPath.st_ino) == index_;
}

bool LogFile::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void LogFile::Close() {
    if (valid()) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

void LogFile::Rotate(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace velmora::device
