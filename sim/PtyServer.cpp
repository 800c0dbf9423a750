#include "PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Frame.h"

namespace velmora::sim {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
}

}  // namespace

PtyServer::PtyServer(VirtualReader& reader, TimingModel timing, std::filesystem::path link,
                     Proxmark3Firmware* proxmark3, ChameleonFirmware* chameleon,
                     FlipperFirmware* flipper, IdrwSerialFirmware* idrwSerial)
    : reader_(reader),
      proxmark3_(proxmark3),
      chameleon_(chameleon),
      flipper_(flipper),
      idrwSerial_(idrwSerial),
      baudModel_(timing.baud),
      airModel_(timing.air),
      baudRate_(timing.baudRate) {
    try {
        OpenTerminal();
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
            ThrowErrno("pipe");
        }
        if (!link.empty()) {
            std::filesystem::create_directories(link.parent_path());
            link_ = std::move(link);
            LinkTerminal();
        }
    } catch (...) {
        Close();
        throw;
    }
    thread_ = std::thread([this] { Serve(); });
}

void PtyServer::OpenTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        ThrowErrno("posix_openpt");
    }
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        ThrowErrno("pseudo-terminal set-up");
    }
    slavePath_ = name;
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper_ >= 0) {
        MakeRaw(slaveKeeper_);
    }
    if (flipper_ != nullptr && slaveKeeper_ >= 0) {
        // The shell must see the host come and go. Once its slave side has been open and is
        // closed again, the master reports a hang-up for as long as nobody has it open: what
        // DTR is to the device. (A terminal never opened reports nothing either way.)
        ::close(slaveKeeper_);
        slaveKeeper_ = -1;
    }
    MakeRaw(master_);
}

void PtyServer::LinkTerminal() {
    // The lock comes before the link, so that the link is never there unproven.
    lock_.reset();
    lock_.emplace(protocol::PortLockFile(link_), slavePath_);
    // Whatever link stands there was left by a reader-writer that no longer holds the lock, or by
    // hand; either way it is ours now.
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, error))) {
        std::filesystem::remove(link_);
    }
    std::filesystem::create_symlink(slavePath_, link_);
}

bool PtyServer::PlugBackIn() {
    if (!hungUp_) {
        return false;
    }
    // The line thread ended with the hang-up; the device starts afresh, as a real one does when
    // it is plugged in again.
    if (thread_.joinable()) {
        thread_.join();
    }
    HangUp();  // whatever an attempt that failed half-way left open
    onHostInput_.clear();
    OpenTerminal();
    if (!link_.empty()) {
        LinkTerminal();
    }
    hungUp_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

PtyServer::~PtyServer() {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    if (thread_.joinable()) {  // not after a plug-in that failed
        thread_.join();
    }
    Close();
}

// Link, then lock file, then the terminal: a program looking meanwhile finds either no link, or a
// link whose lock file is gone, and never writes into a terminal that is being let go.
void PtyServer::Close() {
    if (!link_.empty()) {
        std::error_code error;
        if (std::filesystem::read_symlink(link_, error) == slavePath_) {
            std::filesystem::remove(link_, error);
        }
    }
    lock_.reset();
    for (const int fd : {stopPipe_[0], stopPipe_[1], slaveKeeper_, master_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void PtyServer::HangUp() {
    // Before anything a program can see: once the line is gone, a plug-in must find it gone.
    hungUp_ = true;
    if (!link_.empty()) {
        std::error_code error;
        std::filesystem::remove(link_, error);
    }
    for (int* fd : {&slaveKeeper_, &master_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void PtyServer::SetTiming(TimingModel timing) {
    baudModel_ = timing.baud;
    airModel_ = timing.air;
    if (flipper_ != nullptr) {
        flipper_->SetCardTime(timing.air);
    }
}

// A real device's frames: a malformed one is dropped without an answer, as its firmware's receiver
// does, and the next start byte begins the next request. True once the device has hung up.
template <typename Parser, typename Handler>
bool PtyServer::ServeDeviceFrame(Parser& parser, std::uint8_t byte,
                                 std::chrono::steady_clock::time_point requestStart,
                                 std::size_t& requestBytes, Handler handle) {
    const auto state = parser.Feed(byte);
    if (state == Parser::State::NeedMore) {
        return false;
    }
    if (state == Parser::State::Complete) {
        ++requests_;
        const auto reply = handle(parser);
        Send(reply, requestStart, requestBytes);
        if (reply.hangUp) {
            HangUp();
            return true;
        }
    }
    parser.Reset();
    requestBytes = 0;
    return false;
}

void PtyServer::ServeShell() {
    constexpr auto kWhileAway = std::chrono::milliseconds(10);
    flipper_->SetCardTime(airModel_);
    bool connected = false;
    std::array<char, 256> buffer{};
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        int wait = -1;
        if (!connected) {
            wait = static_cast<int>(kWhileAway.count());
        } else if (const auto wake = flipper_->NextWake()) {
            wait = static_cast<int>(std::max<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count(), 0));
        }
        // Away, only the stop pipe is waited on: the master would report its hang-up at once.
        std::array<pollfd, 2> fds{
            {{stopPipe_[0], POLLIN, 0}, {connected ? master_ : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        FlipperFirmware::Output output;
        if (!connected) {
            pollfd master{master_, POLLIN, 0};
            if (::poll(&master, 1, 0) < 0 || (master.revents & POLLHUP) != 0) {
                continue;
            }
            connected = true;
            output = flipper_->Connect(std::chrono::steady_clock::now());
        } else if ((fds[1].revents & POLLIN) != 0) {
            const auto got = ::read(master_, buffer.data(), buffer.size());
            if (got <= 0) {
                connected = false;
                flipper_->Disconnect();
                continue;
            }
            ++requests_;
            output =
                flipper_->Receive(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                                  std::chrono::steady_clock::now());
        } else if ((fds[1].revents & POLLHUP) != 0) {
            connected = false;
            flipper_->Disconnect();
            continue;
        }
        const auto due = flipper_->Tick(std::chrono::steady_clock::now());
        output.text += due.text;
        if (!output.text.empty()) {
            WriteAll(reinterpret_cast<const std::uint8_t*>(output.text.data()), output.text.size());
            ++answered_;
        }
        if (output.hangUp) {
            HangUp();
            return;
        }
    }
}

void PtyServer::Serve() {
    if (flipper_ != nullptr) {
        ServeShell();
        return;
    }
    protocol::FrameParser parser(protocol::kRequestMarker);
    protocol::pm3::FrameParser pm3Parser(protocol::pm3::Direction::Command);
    protocol::chameleon::FrameParser chameleonParser(protocol::chameleon::kMaxDataNewest);
    protocol::idrw::FrameParser idrwParser(protocol::idrw::kHostEscape);
    std::array<std::uint8_t, 256> buffer{};
    std::size_t requestBytes = 0;
    auto requestStart = std::chrono::steady_clock::now();

    for (;;) {
        std::array<pollfd, 2> fds{{{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const auto got = ::read(master_, buffer.data(), buffer.size());
        if (got <= 0) {
            continue;
        }
        if (!onHostInput_.empty()) {
            WriteAll(onHostInput_.data(), onHostInput_.size());
            onHostInput_.clear();
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            if (requestBytes == 0) {
                requestStart = std::chrono::steady_clock::now();
            }
            ++requestBytes;
            if (idrwSerial_ != nullptr) {
                // A frame broken by line noise is dropped without an answer, as the others do.
                ServeDeviceFrame(
                    idrwParser, buffer[i], requestStart, requestBytes,
                    [this](const auto& frame) { return idrwSerial_->Handle(frame.payload()); });
                continue;
            }
            if (chameleon_ != nullptr || proxmark3_ != nullptr) {
                const bool hungUp =
                    chameleon_ != nullptr
                        ? ServeDeviceFrame(chameleonParser, buffer[i], requestStart, requestBytes,
                                           [this](const auto& frame) {
                                               return chameleon_->Handle(frame.frame());
                                           })
                        : ServeDeviceFrame(pm3Parser, buffer[i], requestStart, requestBytes,
                                           [this](const auto& frame) {
                                               return proxmark3_->Handle(frame.packet());
                                           });
                if (hungUp) {
                    return;
                }
                continue;
            }
            switch (parser.Feed(buffer[i])) {
                case protocol::FrameParser::State::NeedMore:
                    continue;
                case protocol::FrameParser::State::Complete:
                    ++requests_;
                    Send(reader_.Handle(parser.code(), parser.data()), requestStart, requestBytes);
                    break;
                case protocol::FrameParser::State::BadChecksum:
                    ++requests_;
                    Send(reader_.ChecksumError(), requestStart, requestBytes);
                    break;
                default:
                    // Line noise: a reader drops it and waits for the next start marker.
                    break;
            }
            parser.Reset();
            requestBytes = 0;
        }
    }
}

void PtyServer::Send(const Reply& reply, std::chrono::steady_clock::time_point requestStart,
                     std::size_t requestBytes) {
    onHostInput_ = reply.onHostInput;
    if (reply.bytes.empty()) {
        ++answered_;
        Stream(reply);
        return;
    }
    const bool baud = baudModel_;
    const auto byteTime = TimingModel{true, false, baudRate_}.ByteTime();
    auto next = requestStart;
    if (baud) {
        next += byteTime * static_cast<long>(requestBytes);
    }
    if (airModel_) {
        next += reply.airTime;
    }
    const bool trickle = reply.byteGap.count() > 0;
    for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
        if (reply.pause.count() > 0 && i == reply.pauseAfter) {
            next = std::max(next, std::chrono::steady_clock::now()) + reply.pause;
        }
        if (trickle && i > 0) {
            next = std::max(next, std::chrono::steady_clock::now()) + reply.byteGap;
        }
        if (baud || trickle) {
            if (baud) {
                // A byte can be read only once its stop bit is on the line.
                next += byteTime;
            }
            if (!SleepUntil(next)) {
                return;
            }
            WriteAll(&reply.bytes[i], 1);
            continue;
        }
        if (!SleepUntil(next)) {
            return;
        }
        const auto chunkEnd =
            reply.pause.count() > 0 && i < reply.pauseAfter ? reply.pauseAfter : reply.bytes.size();
        WriteAll(&reply.bytes[i], chunkEnd - i);
        i = chunkEnd - 1;
    }
    ++answered_;
    Stream(reply);
}

void PtyServer::Stream(const Reply& reply) {
    if (!reply.stream) {
        return;
    }
    const auto period =
        std::max<std::chrono::microseconds>(reply.streamPeriod, std::chrono::milliseconds(1));
    for (auto next = std::chrono::steady_clock::now() + period;; next += period) {
        // The stream ends as soon as the host sends anything; its bytes are read as usual.
        std::array<pollfd, 2> fds{{{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}}};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        const int ready = ::poll(fds.data(), fds.size(),
                                 static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0) {
            return;
        }
        const auto bytes = reply.stream();
        if (!bytes.empty()) {
            WriteAll(bytes.data(), bytes.size());
        }
    }
}

bool PtyServer::SleepUntil(std::chrono::steady_clock::time_point when) {
    // Waiting on the stop pipe rather than sleeping: an answer that trickles for minutes must not
    // hold up the end of the server (and with it the removal of the link). The wait is to the
    // nanosecond, since the line model's byte times are not whole milliseconds.
    for (;;) {
        const auto left = when - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::seconds(1));
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        pollfd stop{stopPipe_[0], POLLIN, 0};
        const int ready = ::ppoll(&stop, 1, &timeout, nullptr);
        if (ready > 0) {
            return false;
        }
    }
}

void PtyServer::WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const auto written = ::write(master_, bytes, count);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

}  // namespace velmora::sim
