// The virtual reader-writer's HID writer: its feature reports over a Unix socket, one message
// each, where [Reader] Path names that socket instead of a hidraw node. A request is 'S' and the
// report; the answer 'K'. A read is 'G' and the report number; the answer is the report.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Codes.h"
#include "FeatureReportLink.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

// No answer within this is a device that is gone.
constexpr int kAnswerMs = 2000;

class VirtualHid final : public FeatureReportLink {
  public:
    VirtualHid(int socket, std::string where) : socket_(socket), where_(std::move(where)) {}
    VirtualHid(const VirtualHid&) = delete;
    VirtualHid& operator=(const VirtualHid&) = delete;
    ~VirtualHid() override { ::close(socket_); }

    void SendFeature(std::span<const std::uint8_t> report) override {
        std::vector<std::uint8_t> message{'S'};
        message.insert(message.end(), report.begin(), report.end());
        Send(message, protocol::kResultWriteError);
        if (const auto answer = Receive(protocol::kResultWriteError);
            answer.size() != 1 || answer[0] != 'K') {
            throw LinkError(protocol::kResultWriteError, "the virtual HID writer refused a report");
        }
    }

    std::vector<std::uint8_t> GetFeature(std::uint8_t reportId, std::size_t max) override {
        Send({'G', reportId}, protocol::kResultReadError);
        auto report = Receive(protocol::kResultReadError);
        if (report.size() > max) {
            report.resize(max);
        }
        return report;
    }

    std::string Where() const override { return where_; }

  private:
    void Send(const std::vector<std::uint8_t>& message, std::uint8_t code) {
        if (::send(socket_, message.data(), message.size(), MSG_NOSIGNAL) < 0) {
            throw LinkError(code,
                            std::string("the virtual HID writer is gone: ") + std::strerror(errno));
        }
    }

    std::vector<std::uint8_t> Receive(std::uint8_t code) {
        std::vector<std::uint8_t> message(1024);
        const auto got = ::recv(socket_, message.data(), message.size(), 0);
        if (got <= 0) {
            throw LinkError(code, got == 0 ? std::string("the virtual HID writer is gone")
                                           : std::string("no answer from the virtual HID "
                                                         "writer: ") +
                                                 std::strerror(errno));
        }
        message.resize(static_cast<std::size_t>(got));
        return message;
    }

    int socket_;
    std::string where_;
};

}  // namespace

std::unique_ptr<FeatureReportLink> OpenVirtualHid(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = socketPath.string();
    if (text.size() >= sizeof address.sun_path) {
        throw LinkError(protocol::kResultOpenFailed, "socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw LinkError(protocol::kResultOpenFailed,
                        std::string("no socket: ") + std::strerror(errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw LinkError(protocol::kResultOpenFailed,
                        "virtual HID writer " + text + " does not answer: " + std::strerror(error));
    }
    const timeval timeout{kAnswerMs / 1000, (kAnswerMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return std::make_unique<VirtualHid>(fd, text);
}

}  // namespace velmora::device
