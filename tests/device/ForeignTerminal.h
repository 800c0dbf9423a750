#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::testing {

// Somebody else's terminal: a pseudo-terminal whose slave side a program (a shell, say) holds
// open in its ordinary line settings. The device library must neither change those settings nor
// write into it. Also serves as a bare line that a test answers by hand.
class ForeignTerminal {
  public:
    ForeignTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) {
            throw std::system_error(errno, std::generic_category(), "posix_openpt");
        }
        char name[128];
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            const int error = errno;
            ::close(master_);
            throw std::system_error(error, std::generic_category(), "pseudo-terminal set-up");
        }
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0 || ::tcgetattr(slave_, &before_) != 0) {
            const int error = errno;
            ::close(master_);
            throw std::system_error(error, std::generic_category(), "open " + path_);
        }
    }
    ForeignTerminal(const ForeignTerminal&) = delete;
    ForeignTerminal& operator=(const ForeignTerminal&) = delete;
    ~ForeignTerminal() {
        ::close(slave_);
        ::close(master_);
    }

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // The line settings its owner set are still in force.
    bool SettingsUnchanged() const {
        termios now{};
        if (::tcgetattr(slave_, &now) != 0) {
            return false;
        }
        for (std::size_t i = 0; i < NCCS; ++i) {
            if (now.c_cc[i] != before_.c_cc[i]) {
                return false;
            }
        }
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
               ::cfgetispeed(&now) == ::cfgetispeed(&before_) &&
               ::cfgetospeed(&now) == ::cfgetospeed(&before_);
    }

    // Whatever was written into the terminal, waiting up to `wait` for the first of it.
    std::string Written(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) const {
        std::string text;
        pollfd entry{master_, POLLIN, 0};
        int timeout = static_cast<int>(wait.count());
        while (::poll(&entry, 1, timeout) > 0 && (entry.revents & POLLIN) != 0) {
            std::array<char, 256> chunk{};
            const auto got = ::read(master_, chunk.data(), chunk.size());
            if (got <= 0) {
                break;
            }
            text.append(chunk.data(), static_cast<std::size_t>(got));
            timeout = 0;
        }
        return text;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    termios before_{};
};

}  // namespace velmora::testing
