#pragma once

#include <optional>

#include "Backend.h"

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
    // The rest of an answer given up on, which may still be on its way: how many bytes it owes
    // (nothing: not known, its length byte never came).
    struct AbandonedAnswer {
        std::optional<std::size_t> owed;
    };

    // Reads and drops what is waiting on the line, and the rest of an abandoned answer as it
    // comes in; says in the log how many bytes went.
    void DropStaleInput(const BackendContext& context);
    std::uint8_t ReceiveAnswer(const BackendContext& context, std::int32_t capacity,
                               std::int32_t* responseLength, std::uint8_t* response);

    std::optional<AbandonedAnswer> abandoned_;
};

}  // namespace velmora::device
