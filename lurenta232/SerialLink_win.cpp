// The serial line on Windows: a COM port opened for synchronous, non-overlapped I/O. Overlapped
// I/O would let one thread wait on several things, but the library waits on one line at a time,
// and synchronous reads with the port's own time-outs behave the same on every Windows serial
// driver (and under Wine, whose overlapped serial I/O on a pseudo-terminal fails).
#include <windows.h>

#include <algorithm>
#include <string>

#include "Codes.h"
#include "SerialLink.h"
#include "WindowsError.h"

namespace velmora::device {
namespace {

std::string Reason(const std::string& what, DWORD code) {
    return what + ": " + WindowsErrorText(code);
}

class Win32Line final : public SerialLink {
  public:
    Win32Line(const std::filesystem::path& device, int baud) {
        const auto name = device.string();
        // No sharing: a COM port is one program's at a time, and Windows refuses the second.
        handle_ = ::CreateFileW(device.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            const auto code = ::GetLastError();
            const auto what = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION
                                  ? name + " is held by another program"
                              : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                  ? "no such serial port " + name
                                  : "cannot open " + name;
            throw LinkError(protocol::kResultOpenFailed, Reason(what, code));
        }
        DCB line{};
        line.DCBlength = sizeof line;
        // What the driver holds is the starting point, so that fields this code does not know
        // keep the driver's values; a driver that cannot tell starts from zero.
        if (::GetCommState(handle_, &line) == 0) {
            line = DCB{};
            line.DCBlength = sizeof line;
        }
        line.BaudRate = static_cast<DWORD>(baud);
        line.ByteSize = 8;
        line.Parity = NOPARITY;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fParity = FALSE;
        line.fOutxCtsFlow = FALSE;
        line.fOutxDsrFlow = FALSE;
        line.fDsrSensitivity = FALSE;
        line.fOutX = FALSE;
        line.fInX = FALSE;
        line.fNull = FALSE;
        line.fAbortOnError = FALSE;
        // DTR and RTS up, as the serial port library leaves them on other systems: some adapters
        // power their reader from them.
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        if (::SetCommState(handle_, &line) == 0) {
            // A line without modem lines (Wine's pseudo-terminal) may refuse to raise them; the
            // data settings matter, the modem lines do not.
            line.fDtrControl = DTR_CONTROL_DISABLE;
            line.fRtsControl = RTS_CONTROL_DISABLE;
            if (::SetCommState(handle_, &line) == 0) {
                const auto code = ::GetLastError();
                ::CloseHandle(handle_);
                throw LinkError(protocol::kResultOpenFailed,
                                Reason("cannot configure " + name, code));
            }
        }
        // Whatever an earlier program left in the buffers is no answer to this one.
        ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    Win32Line(const Win32Line&) = delete;
    Win32Line& operator=(const Win32Line&) = delete;

    ~Win32Line() override { ::CloseHandle(handle_); }

    void Write(const std::uint8_t* bytes, std::size_t count, int timeoutMs) override {
        // A write time-out of 0 means "none" to Windows; here it means "no waiting".
        SetTimeouts(1, std::max(timeoutMs, 1), protocol::kResultWriteError);
        DWORD written = 0;
        if (::WriteFile(handle_, bytes, static_cast<DWORD>(count), &written, nullptr) == 0) {
            throw LinkError(protocol::kResultWriteError, Reason("write", ::GetLastError()));
        }
        if (written != count) {
            throw LinkError(protocol::kResultWriteError, "write timed out");
        }
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
        if (max == 0) {
            return 0;
        }
        std::size_t got = 0;
        if (timeoutMs <= 0) {
            // All-zero read time-outs would wait for ever: take only what is there.
            const auto waiting = std::min(InputWaiting(), max);
            if (waiting == 0) {
                return 0;
            }
            got = ReadOnce(buffer, waiting, 1);
        } else {
            // One byte waited for with the whole time-out: the read ends with the first byte.
            // The MAXDWORD interval mode that would return everything at once is not used: some
            // serial layers (Wine's) wait out its whole constant even with bytes there.
            got = ReadOnce(buffer, 1, timeoutMs);
            if (got == 0) {
                return 0;
            }
        }
        // What else has arrived is there already, so reading it does not wait.
        const auto more = std::min(InputWaiting(), max - got);
        if (more > 0) {
            got += ReadOnce(buffer + got, more, 1);
        }
        return got;
    }

    std::size_t InputWaiting() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(handle_, &errors, &status) == 0) {
            return 0;
        }
        return status.cbInQue;
    }

  private:
    std::size_t ReadOnce(std::uint8_t* buffer, std::size_t count, int timeoutMs) {
        SetTimeouts(timeoutMs, 1, protocol::kResultReadError);
        DWORD got = 0;
        if (::ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr) == 0) {
            throw LinkError(protocol::kResultReadError, Reason("read", ::GetLastError()));
        }
        return got;
    }

    // The port's own time-outs bound each call: a total for the read, none between characters
    // (the caller's frame parser takes the answer in pieces), and one total for the write.
    void SetTimeouts(int readMs, int writeMs, std::uint8_t failure) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(readMs);
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(writeMs);
        if (timeoutsSet_ &&
            timeouts.ReadTotalTimeoutConstant == current_.ReadTotalTimeoutConstant &&
            timeouts.WriteTotalTimeoutConstant == current_.WriteTotalTimeoutConstant) {
            return;
        }
        if (::SetCommTimeouts(handle_, &timeouts) == 0) {
            throw LinkError(failure, Reason("cannot set the time-outs", ::GetLastError()));
        }
        current_ = timeouts;
        timeoutsSet_ = true;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS current_{};
    bool timeoutsSet_ = false;
};

}  // namespace

bool IsPseudoTerminal(const std::filesystem::path&) {
    return false;  // Windows has none; a COM port is a COM port
}

std::unique_ptr<SerialLink> OpenSerialLink(const std::filesystem::path& device, int baud,
                                           const ConfirmTerminal&) {
    return std::make_unique<Win32Line>(device, baud);
}

}  // namespace velmora::device
