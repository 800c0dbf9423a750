#include "RunFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

RunFolderLock::RunFolderLock(const std::filesystem::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd_ >= 0) {
        // The next operator's program must be able to open it too, whatever this one's umask.
        ::fchmod(fd_, 0664);
    } else {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd_ < 0) {
        // A lock can be held on a file opened for reading, too.
        fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        return;
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        state_ = errno == EWOULDBLOCK ? State::Busy : State::Unavailable;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    state_ = State::Held;
}

RunFolderLock::~RunFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace velmora
