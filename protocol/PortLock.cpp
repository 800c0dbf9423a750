#include "PortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace velmora::protocol {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A probe holds its shared lock for a few microseconds; a holder keeps its lock. Waiting this long
// for the lock tells the two apart on any machine.
constexpr auto kProbeGrace = std::chrono::milliseconds(500);

}  // namespace

std::filesystem::path PortLockFile(const std::filesystem::path& link) {
    auto file = link;
    file += ".lock";
    return file;
}

PortLockHolder::PortLockHolder(std::filesystem::path lockFile, const std::string& terminal)
    : file_(std::move(lockFile)) {
    const auto giveUp = std::chrono::steady_clock::now() + kProbeGrace;
    for (;;) {
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make " + file_.string());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK && error != EINTR) {
                throw std::system_error(error, std::generic_category(),
                                        "cannot lock " + file_.string());
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                throw std::system_error(EBUSY, std::generic_category(),
                                        file_.string() + " is held by another running process");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A holder that ends removes the file before it lets go of the lock, so the lock just won
        // may sit on a file that no longer carries the name; a lock there proves nothing to a
        // reader of the name. Start again on the file the name now leads to.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::lstat(file_.c_str(), &named) != 0 ||
            !SameFile(held, named)) {
            ::close(fd);
            if (std::chrono::steady_clock::now() >= giveUp) {
                throw std::system_error(EBUSY, std::generic_category(),
                                        file_.string() + " keeps changing under its name");
            }
            continue;
        }
        const auto text = terminal + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            const int error = errno;
            ::unlink(file_.c_str());
            ::close(fd);
            throw std::system_error(error, std::generic_category(),
                                    "cannot write " + file_.string());
        }
        fd_ = fd;
        return;
    }
}

PortLockHolder::~PortLockHolder() {
    // The file goes first, while the lock still stands: a reader never finds it unlocked under
    // the name and takes the port for abandoned while this holder still serves it.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(file_.c_str(), &named) == 0 && SameFile(held, named)) {
        ::unlink(file_.c_str());
    }
    ::close(fd_);
}

PortLockState ProbePortLock(const std::filesystem::path& lockFile) {
    PortLockState state;
    // Non-blocking open: whatever sits under the name (a FIFO, say) must not stall the caller.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        state.exists = errno != ENOENT && errno != ENOTDIR;
        return state;
    }
    state.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return state;
    }
    // A shared lock is refused only while someone holds the exclusive one. Two callers probing at
    // once both get it, so neither takes the other for a holder.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return state;
    }
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return state;
    }
    state.held = true;
    std::array<char, 512> text{};
    const auto got = ::pread(fd, text.data(), text.size(), 0);
    ::close(fd);
    if (got > 0) {
        state.terminal.assign(text.data(), static_cast<std::size_t>(got));
        const auto end = state.terminal.find('\n');
        if (end != std::string::npos) {
            state.terminal.erase(end);
        }
    }
    return state;
}

}  // namespace velmora::protocol
