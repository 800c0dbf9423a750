#include "HidSocketServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace velmora::sim {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

HidSocketServer::HidSocketServer(IdrwHidFirmware& firmware, std::filesystem::path path)
    : firmware_(firmware), path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = path_.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "HID socket path");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (!path_.parent_path().empty()) {
        std::filesystem::create_directories(path_.parent_path());
    }
    std::error_code ignored;
    if (std::filesystem::is_socket(path_, ignored)) {
        std::filesystem::remove(path_, ignored);  // left behind by a server that was killed
    }
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        ThrowErrno("socket");
    }
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(listener_);
        throw std::system_error(error, std::generic_category(), "HID socket " + text);
    }
    thread_ = std::thread([this] { Serve(); });
}

HidSocketServer::~HidSocketServer() {
    if (stopPipe_[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void HidSocketServer::Serve() {
    for (;;) {
        std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int host = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (host < 0) {
            continue;
        }
        const bool goOn = ServeHost(host);
        ::close(host);
        if (!goOn) {
            return;
        }
    }
}

bool HidSocketServer::ServeHost(int host) {
    std::vector<std::uint8_t> message(1024);
    for (;;) {
        std::array<pollfd, 2> fds{{{host, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        const auto got = ::recv(host, message.data(), message.size(), 0);
        if (got <= 0) {
            return true;
        }
        std::vector<std::uint8_t> answer;
        if (message[0] == 'S') {
            firmware_.SetFeature(std::span(message).subspan(1, static_cast<std::size_t>(got) - 1));
            answer = {'K'};
        } else if (message[0] == 'G' && got >= 2) {
            answer = firmware_.GetFeature(message[1]);
        } else {
            answer = {'?'};
        }
        if (::send(host, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
            return true;
        }
    }
}

}  // namespace velmora::sim
