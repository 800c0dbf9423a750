#include "ReaderDevice.h"

#include "DllDef.h"

namespace velmora {

std::uint8_t LibraryReaderDevice::SetProtocolParams(const TProtocolParams& params) {
    return W_SetProtocolParams(&params);
}

std::uint8_t LibraryReaderDevice::SetPortParams(const TPortParams& params) {
    return W_SetPortParams(&params);
}

std::uint8_t LibraryReaderDevice::SetLogParams(const TLogParams& params) {
    return W_SetLogParams(&params);
}

std::uint8_t LibraryReaderDevice::IO(std::uint8_t command, std::int32_t dataLength,
                                     const std::uint8_t* data, std::int32_t* responseLength,
                                     std::uint8_t* response) {
    return W_IO(0, command, dataLength, data, responseLength, response);
}

std::uint8_t LibraryReaderDevice::CheckRequest(std::uint8_t command, std::int32_t dataLength,
                                               const std::uint8_t* data) {
    return W_CheckRequest(command, dataLength, data);
}

std::uint8_t LibraryReaderDevice::LastRefusal() {
    return W_LastRefusal();
}

void LibraryReaderDevice::StopReading(bool stop) {
    W_StopReading(stop ? 1 : 0);
}

}  // namespace velmora
