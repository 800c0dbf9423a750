#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::device {

// A failure of the serial link, with the exchange result code it stands for.
class LinkError : public std::runtime_error {
  public:
    LinkError(std::uint8_t code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    std::uint8_t code() const { return code_; }

  private:
    std::uint8_t code_;
};

// One open serial line, owned for as long as the object lives. No call waits longer than its
// time-out, all retries included; a line that fails is reported by LinkError and should then be
// dropped. A time-out of 0 takes only what is already there; callers keep time-outs within sane
// limits.
class SerialLink {
  public:
    virtual ~SerialLink() = default;

    // Sends every byte within timeoutMs in all, or throws LinkError (253).
    virtual void Write(const std::uint8_t* bytes, std::size_t count, int timeoutMs) = 0;
    // Returns as soon as at least one byte is there (up to `max`), or 0 when timeoutMs passes
    // first; throws LinkError (252) when the line fails or vanishes.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) = 0;
    // Bytes already received and not yet read.
    virtual std::size_t InputWaiting() = 0;
};

// Called on an opened pseudo-terminal before anything about it is changed; throws LinkError to
// leave it as it was.
using ConfirmTerminal = std::function<void()>;

// Opens the device at 8N1 with the given speed. On Linux, pseudo-terminals (the virtual
// reader-writer) are opened directly, since the serial port library refuses them, and `confirm`
// (when given) is asked before their line settings are touched; every other device goes through
// the serial port library. On Windows the device is a COM port (\\.\COMn) opened as a Win32
// line, and `confirm` has nothing to ask. Throws LinkError (254) when the device cannot be opened.
std::unique_ptr<SerialLink> OpenSerialLink(const std::filesystem::path& device, int baud,
                                           const ConfirmTerminal& confirm = {});

struct UsbIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string manufacturer;  // the device's own string; empty when it gives none
};

// The USB vendor, product and manufacturer of a serial device, when it is a USB device the serial
// port library knows; nothing for pseudo-terminals, built-in ports and devices it cannot look at.
std::optional<UsbIds> UsbIdsOf(const std::filesystem::path& device);

// True for the slave side of a pseudo-terminal.
bool IsPseudoTerminal(const std::filesystem::path& device);

// The two kinds of line on Linux, for the tests that open one directly.
std::unique_ptr<SerialLink> OpenSerialPortLibraryLink(const std::filesystem::path& device,
                                                      int baud);
std::unique_ptr<SerialLink> OpenPseudoTerminalLink(const std::filesystem::path& device, int baud,
                                                   const ConfirmTerminal& confirm);

}  // namespace velmora::device
