#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ChameleonFirmware.h"
#include "FlipperFirmware.h"
#include "IdrwSerialFirmware.h"
#include "IdrwSerialFrame.h"
#include "PortLock.h"
#include "Proxmark3Firmware.h"
#include "VirtualReader.h"

namespace velmora::sim {

// Line timing, so that speed measurements can be set against the physical limit.
struct TimingModel {
    bool baud = false;  // bytes take their time on a 9600-baud 8N1 line, both ways
    bool air = false;   // card operations take their RF time before the answer starts
    int baudRate = 9600;

    std::chrono::nanoseconds ByteTime() const {
        return std::chrono::nanoseconds(10'000'000'000LL / baudRate);  // 10 bits per 8N1 byte
    }
};

// Puts a VirtualReader on a pseudo-terminal: the slave side is what the program opens as its
// serial port. Requests are answered on a thread of its own until the object is destroyed.
class PtyServer {
  public:
    // `link`, when given, is made a symbolic link to the slave side (for example
    // <program folder>/ports/COM1), with the lock file that proves the link is served beside it
    // (<link>.lock, held until the end); both are removed again at the end. Throws
    // std::system_error when the link cannot be made, or when another running virtual
    // reader-writer serves it.
    // With `proxmark3`, the line speaks that device's frames (its firmware answering with the
    // reader's card) instead of the library's own protocol; with `chameleon`, the Chameleon
    // Ultra's; with `flipper`, the Flipper Zero's command line; with `idrwSerial`, the USB-serial
    // desk writer's frames.
    PtyServer(VirtualReader& reader, TimingModel timing, std::filesystem::path link = {},
              Proxmark3Firmware* proxmark3 = nullptr, ChameleonFirmware* chameleon = nullptr,
              FlipperFirmware* flipper = nullptr, IdrwSerialFirmware* idrwSerial = nullptr);
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;
    ~PtyServer();

    const std::string& SlavePath() const { return slavePath_; }
    void SetTiming(TimingModel timing);
    // Requests taken so far, each counted before its answer goes out: once the library has an
    // answer, its request is in the count.
    int Requests() const { return requests_.load(); }
    // Requests answered so far, each counted once its whole answer is on the line.
    int AnswersSent() const { return answered_.load(); }
    // After the device hung up (Reply::hangUp), plugs it in again: a new terminal, linked and
    // locked as at the start, with a line thread of its own. False when it had not hung up.
    // Throws std::system_error as the constructor does.
    bool PlugBackIn();

  private:
    void Serve();
    // The Flipper Zero's command line: a session for each time the host has the terminal open
    // (its DTR), and the firmware's output when it is due.
    void ServeShell();
    void Send(const Reply& reply, std::chrono::steady_clock::time_point requestStart,
              std::size_t requestBytes);
    // A reply's stream, until the host sends something or the server stops.
    void Stream(const Reply& reply);
    void WriteAll(const std::uint8_t* bytes, std::size_t count);
    // False when the server is asked to stop first.
    bool SleepUntil(std::chrono::steady_clock::time_point when);
    void OpenTerminal();
    void LinkTerminal();
    void Close();
    // The device pulled off the line: both ends of the terminal it keeps are closed.
    void HangUp();
    template <typename Parser, typename Handler>
    bool ServeDeviceFrame(Parser& parser, std::uint8_t byte,
                          std::chrono::steady_clock::time_point requestStart,
                          std::size_t& requestBytes, Handler handle);

    VirtualReader& reader_;
    Proxmark3Firmware* proxmark3_;
    ChameleonFirmware* chameleon_;
    FlipperFirmware* flipper_;
    IdrwSerialFirmware* idrwSerial_;
    std::atomic<bool> baudModel_;
    std::atomic<bool> airModel_;
    int baudRate_;
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the terminal alive while no program has it open
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;
    std::optional<protocol::PortLockHolder> lock_;
    std::filesystem::path link_;
    std::atomic<int> requests_{0};
    std::atomic<int> answered_{0};
    std::atomic<bool> hungUp_{false};
    // What the device sends once the host's next bytes arrive (Reply::onHostInput).
    std::vector<std::uint8_t> onHostInput_;
    std::thread thread_;
};

}  // namespace velmora::sim
