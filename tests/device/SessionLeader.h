#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::testing {

// A process that leads a session of its own with `terminal` as its controlling terminal, as a
// login shell in a terminal window does, for as long as this object lives.
class SessionLeader {
  public:
    explicit SessionLeader(const std::string& terminal) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::system_error(errno, std::generic_category(), "fork");
        }
        if (pid_ == 0) {
            // Only async-signal-safe calls here: the test process may have threads.
            ::close(ready[0]);
            ::close(hold_[1]);
            const int fd = ::open(terminal.c_str(), O_RDWR);
            const char ok = ::setsid() >= 0 && fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0 ? 1 : 0;
            [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
            char end = 0;
            [[maybe_unused]] auto got = ::read(hold_[0], &end, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        char ok = 0;
        const auto got = ::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (got != 1 || ok != 1) {
            End();
            throw std::runtime_error("could not make " + terminal + " a session's terminal");
        }
    }
    SessionLeader(const SessionLeader&) = delete;
    SessionLeader& operator=(const SessionLeader&) = delete;
    ~SessionLeader() { End(); }

  private:
    void End() {
        if (hold_[1] >= 0) {
            ::close(hold_[1]);
            hold_[1] = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int hold_[2] = {-1, -1};
};

}  // namespace velmora::testing
