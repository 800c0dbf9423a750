#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "Codes.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

Clock::time_point DeadlineAfter(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

speed_t SpeedFor(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

// A pseudo-terminal's slave side, set to raw 8N1 like a serial port. The line speed has no
// effect on a pseudo-terminal, but is set all the same so the device looks like a serial port to
// anything that asks.
class PseudoTerminalLink final : public SerialLink {
  public:
    PseudoTerminalLink(const std::filesystem::path& device, int baud,
                       const ConfirmTerminal& confirm) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw LinkError(protocol::kResultOpenFailed,
                            SystemError("cannot open " + device.string()));
        }
        // Asked again now that the terminal is open: its number cannot change hands any more
        // while the descriptor is held, so what is confirmed now holds for the line settings
        // below.
        if (confirm) {
            try {
                confirm();
            } catch (...) {
                ::close(fd_);
                throw;
            }
        }
        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0) {
            const auto message = SystemError("cannot configure " + device.string());
            ::close(fd_);
            throw LinkError(protocol::kResultOpenFailed, message);
        }
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
        ::cfsetspeed(&settings, SpeedFor(baud));
        if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
            const auto message = SystemError("cannot configure " + device.string());
            ::close(fd_);
            throw LinkError(protocol::kResultOpenFailed, message);
        }
    }

    PseudoTerminalLink(const PseudoTerminalLink&) = delete;
    PseudoTerminalLink& operator=(const PseudoTerminalLink&) = delete;

    ~PseudoTerminalLink() override { ::close(fd_); }

    void Write(const std::uint8_t* bytes, std::size_t count, int timeoutMs) override {
        // A request fits the terminal's buffer, so the write is tried first and waited for only
        // when the buffer is full.
        const auto deadline = DeadlineAfter(timeoutMs);
        std::size_t done = 0;
        while (done < count) {
            const auto written = ::write(fd_, bytes + done, count - done);
            if (written >= 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                throw LinkError(protocol::kResultWriteError, SystemError("write"));
            }
            if (!Wait(POLLOUT, deadline)) {
                throw LinkError(protocol::kResultWriteError, "write timed out");
            }
        }
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
        const auto deadline = DeadlineAfter(timeoutMs);
        for (;;) {
            if (!Wait(POLLIN, deadline)) {
                return 0;
            }
            const auto got = ::read(fd_, buffer, max);
            if (got > 0) {
                return static_cast<std::size_t>(got);
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // End of file or EIO: the other side of the terminal has gone away.
            throw LinkError(protocol::kResultReadError,
                            got == 0 ? "line closed" : SystemError("read"));
        }
    }

    std::size_t InputWaiting() override {
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) {
            return 0;
        }
        return static_cast<std::size_t>(waiting);
    }

  private:
    // True when the descriptor is ready for `events`; false once `deadline` has passed. A
    // hang-up or an error on the line counts as ready, so that the following read or write
    // reports it. Interruptions and spurious wake-ups wait only for what is left.
    bool Wait(short events, Clock::time_point deadline) {
        pollfd entry{fd_, events, 0};
        for (;;) {
            const long long left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = ::poll(
                &entry, 1,
                static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max())));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                throw LinkError(
                    events == POLLIN ? protocol::kResultReadError : protocol::kResultWriteError,
                    SystemError("poll"));
            }
            if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
                (entry.revents & events) == 0) {
                throw LinkError(
                    events == POLLIN ? protocol::kResultReadError : protocol::kResultWriteError,
                    "line hung up");
            }
            return ready > 0;
        }
    }

    int fd_ = -1;
};

}  // namespace

std::unique_ptr<SerialLink> OpenPseudoTerminalLink(const std::filesystem::path& device, int baud,
                                                   const ConfirmTerminal& confirm) {
    return std::make_unique<PseudoTerminalLink>(device, baud, confirm);
}

}  // namespace velmora::device
