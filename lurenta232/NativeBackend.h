#pragma once

#include "Backend.h"
#include "FrameLine.h"

namespace velmora::device {

// The library's own serial protocol (lurenta232/PROTOCOL.md), as spoken by the virtual
// reader-writer: requests go out as they come, answers come back as they are.
class NativeBackend final : public Backend {
  public:
    std::string Name() const override { return "native"; }
    std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                          std::span<const std::uint8_t> data, std::int32_t capacity,
                          std::int32_t* responseLength, std::uint8_t* response) override;

  private:
    FrameLine line_;
};

}  // namespace velmora::device
