#pragma once

#include <cstdint>
#include <vector>

#include "DeskWriter.h"
#include "FrameLine.h"
#include "ReaderSettings.h"

namespace velmora::device {

// The USB-serial desk writer ("ID card reader & writer", lurenta232/devices/IDRW.md) as the
// program's reader-writer. It reads and writes EM-Marine only; a write is its two write commands
// in turn with the five EM bytes, as the host tool sends them, for either blank.
class IdrwSerialBackend final : public DeskWriterBackend {
  public:
    static constexpr char kModelName[] = "IDRW SERIAL";

    explicit IdrwSerialBackend(BlankChip blank) : DeskWriterBackend(blank, "serial writer") {}

    std::string Name() const override { return "idrw-serial"; }

  private:
    std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                       std::int32_t* responseLength, std::uint8_t* response) override;
    std::uint8_t Read(const BackendContext& context, std::int32_t capacity,
                      std::int32_t* responseLength, std::uint8_t* response) override;
    std::uint8_t Prepare(const BackendContext& context) override;
    std::uint8_t Write(const BackendContext& context,
                       const protocol::WriteRequest& request) override;
    // One request and its answer's payload after the command's two bytes (status first); 0, or
    // the library's result code, logged.
    std::uint8_t Transact(const BackendContext& context, std::span<const std::uint8_t> payload,
                          int deviceMs, std::vector<std::uint8_t>& answer);
    // A status other than ok, in the library's terms, logged.
    static std::uint8_t StatusFailure(const BackendContext& context, std::uint8_t status,
                                      const char* what);

    FrameLine line_;
};

}  // namespace velmora::device
