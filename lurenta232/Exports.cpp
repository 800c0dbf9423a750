// The library's C interface. Nothing may leave these functions as an exception: every failure
// becomes a result code.
#include <exception>

#include "Codes.h"
#include "Device.h"
#include "ProgramPath.h"
#include "ReaderSettings.h"
#include "lurenta232.h"

namespace {

using velmora::device::Device;

// The one device state of the process. COMn links are looked for in the ports/ folder beside the
// program that loaded the library, and the device in the [Reader] section of the program's INI
// file: the library already knows the program's folder, so the program, its settings records and
// the four functions stay as they are.
Device& TheDevice() {
    static Device device(
        [] {
            try {
                return velmora::ProgramFilePath().parent_path() / "ports";
            } catch (...) {
                return std::filesystem::path("ports");
            }
        }(),
        {}, {},
        [] {
            try {
                return velmora::ReaderSettings::FromFile(
                    velmora::ProgramSiblingPath(velmora::ProgramFilePath(), ".ini"));
            } catch (...) {
                return velmora::ReaderSettings{};
            }
        });
    return device;
}

template <typename Call>
std::uint8_t Guarded(std::uint8_t failure, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

LURENTA232_API std::uint8_t W_SetProtocolParams(const TProtocolParams* params) {
    return Guarded(velmora::protocol::kRecordRefused, [&] {
        return params != nullptr ? TheDevice().SetProtocolParams(*params)
                                 : velmora::protocol::kRecordRefused;
    });
}

LURENTA232_API std::uint8_t W_SetPortParams(const TPortParams* params) {
    return Guarded(velmora::protocol::kRecordRefused, [&] {
        return params != nullptr ? TheDevice().SetPortParams(*params)
                                 : velmora::protocol::kRecordRefused;
    });
}

LURENTA232_API std::uint8_t W_SetLogParams(const TLogParams* params) {
    return Guarded(velmora::protocol::kRecordRefused, [&] {
        return params != nullptr ? TheDevice().SetLogParams(*params)
                                 : velmora::protocol::kRecordRefused;
    });
}

LURENTA232_API std::uint8_t W_IO(std::uint8_t address, std::uint8_t command,
                                 std::int32_t dataLength, const std::uint8_t* data,
                                 std::int32_t* responseLength, std::uint8_t* response) {
    // One reader per line: the address is accepted for compatibility and not sent.
    static_cast<void>(address);
    return Guarded(velmora::protocol::kResultReadError, [&] {
        return TheDevice().Exchange(command, dataLength, data, responseLength, response);
    });
}

LURENTA232_API std::uint8_t W_LastRefusal(void) {
    return Guarded(LURENTA232_REFUSAL_NONE, [] { return TheDevice().LastRefusal(); });
}

LURENTA232_API std::uint8_t W_CheckRequest(std::uint8_t command, std::int32_t dataLength,
                                           const std::uint8_t* data) {
    return Guarded(velmora::protocol::kResultInvalidArguments,
                   [&] { return TheDevice().Check(command, dataLength, data); });
}

LURENTA232_API void W_StopReading(std::uint8_t stop) {
    try {
        TheDevice().StopReading(stop != 0);
    } catch (...) {
        // Nothing to stop without the device.
    }
}

}  // extern "C"
