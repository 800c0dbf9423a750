// The only place that talks to libserialport.
#include <libserialport.h>

#include <string>

#include "Codes.h"
#include "SerialLink.h"

namespace velmora::device {
namespace {

std::string LastError(const std::string& what) {
    char* message = sp_last_error_message();
    std::string text = what + ": " + (message != nullptr ? message : "unknown error");
    sp_free_error_message(message);
    return text;
}

class SerialPortLibraryLink final : public SerialLink {
  public:
    SerialPortLibraryLink(const std::filesystem::path& device, int baud) {
        if (sp_get_port_by_name(device.c_str(), &port_) != SP_OK) {
            port_ = nullptr;
            throw LinkError(protocol::kResultOpenFailed,
                            LastError("no such serial port " + device.string()));
        }
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            const auto message = LastError("cannot open " + device.string());
            sp_free_port(port_);
            throw LinkError(protocol::kResultOpenFailed, message);
        }
        if (sp_set_baudrate(port_, baud) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
            sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
            sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK) {
            const auto message = LastError("cannot configure " + device.string());
            sp_close(port_);
            sp_free_port(port_);
            throw LinkError(protocol::kResultOpenFailed, message);
        }
    }

    SerialPortLibraryLink(const SerialPortLibraryLink&) = delete;
    SerialPortLibraryLink& operator=(const SerialPortLibraryLink&) = delete;

    ~SerialPortLibraryLink() override {
        sp_close(port_);
        sp_free_port(port_);
    }

    void Write(const std::uint8_t* bytes, std::size_t count, int timeoutMs) override {
        const auto written = sp_blocking_write(port_, bytes, count, Timeout(timeoutMs));
        if (written < 0) {
            throw LinkError(protocol::kResultWriteError, LastError("write"));
        }
        if (static_cast<std::size_t>(written) != count) {
            throw LinkError(protocol::kResultWriteError, "write timed out");
        }
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
        if (timeoutMs <= 0) {
            const auto got = sp_nonblocking_read(port_, buffer, max);
            return Checked(got);
        }
        return Checked(sp_blocking_read_next(port_, buffer, max, Timeout(timeoutMs)));
    }

    std::size_t InputWaiting() override {
        const auto waiting = sp_input_waiting(port_);
        return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    }

  private:
    // libserialport waits forever for a time-out of 0; a zero time-out here means "do not wait".
    static unsigned Timeout(int timeoutMs) {
        return timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 1u;
    }

    static std::size_t Checked(int result) {
        if (result < 0) {
            throw LinkError(protocol::kResultReadError, LastError("read"));
        }
        return static_cast<std::size_t>(result);
    }

    sp_port* port_ = nullptr;
};

}  // namespace

std::unique_ptr<SerialLink> OpenSerialPortLibraryLink(const std::filesystem::path& device,
                                                      int baud) {
    return std::make_unique<SerialPortLibraryLink>(device, baud);
}

}  // namespace velmora::device

namespace velmora::device {

std::optional<UsbIds> UsbIdsOf(const std::filesystem::path& device) {
    if (IsPseudoTerminal(device)) {
        return std::nullopt;
    }
    // The serial port library looks the device up by its own name, not by a link to it.
    std::error_code error;
    const auto real = std::filesystem::canonical(device, error);
    sp_port* port = nullptr;
    if (sp_get_port_by_name((error ? device : real).c_str(), &port) != SP_OK) {
        return std::nullopt;
    }
    std::optional<UsbIds> ids;
    int vendor = 0;
    int product = 0;
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB &&
        sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
        const char* manufacturer = sp_get_port_usb_manufacturer(port);
        ids = UsbIds{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product),
                     manufacturer != nullptr ? manufacturer : ""};
    }
    sp_free_port(port);
    return ids;
}

}  // namespace velmora::device
