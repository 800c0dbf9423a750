#pragma once

#include <cstdint>

#include "DllTypes.h"

namespace velmora {

// The device library as the program uses it. A seam, so that window tests can watch and script
// the exchanges; the program itself uses LibraryReaderDevice.
class ReaderDevice {
  public:
    virtual ~ReaderDevice() = default;
    virtual std::uint8_t SetProtocolParams(const TProtocolParams& params) = 0;
    virtual std::uint8_t SetPortParams(const TPortParams& params) = 0;
    virtual std::uint8_t SetLogParams(const TLogParams& params) = 0;
    virtual std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                            std::int32_t* responseLength, std::uint8_t* response) = 0;
    // What the device would refuse of a request without sending it (0: nothing known), and the
    // reason of the last refusal (LURENTA232_REFUSAL_*). A device that tells neither refuses
    // only in exchanges, without a reason.
    virtual std::uint8_t CheckRequest(std::uint8_t /*command*/, std::int32_t /*dataLength*/,
                                      const std::uint8_t* /*data*/) {
        return 0;
    }
    virtual std::uint8_t LastRefusal() { return LURENTA232_REFUSAL_NONE; }
    // Asks a read running now on another thread (or the next) to end early as though no card lay
    // there; false withdraws the request. The one call that may come during another. A device
    // that cannot stop a read finishes it.
    virtual void StopReading(bool /*stop*/) {}
};

// Calls the device library's four functions.
class LibraryReaderDevice final : public ReaderDevice {
  public:
    std::uint8_t SetProtocolParams(const TProtocolParams& params) override;
    std::uint8_t SetPortParams(const TPortParams& params) override;
    std::uint8_t SetLogParams(const TLogParams& params) override;
    std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                    std::int32_t* responseLength, std::uint8_t* response) override;
    std::uint8_t CheckRequest(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data) override;
    std::uint8_t LastRefusal() override;
    void StopReading(bool stop) override;
};

}  // namespace velmora
