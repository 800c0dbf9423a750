#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "VirtualReader.h"

namespace velmora::sim {

// The USB-serial desk writer ("ID card reader & writer", lurenta232/devices/IDRW.md) on the
// virtual reader-writer's line: its device id, beep, read and the two write commands, each
// answered with the command's two bytes, a status (0 done, 1 no tag) and the data. A T5577 in
// its field is the reader's card; an EM4305 blank is kept here, as the card model has no EM4305.
class IdrwSerialFirmware {
  public:
    enum class Fault {
        None,
        NoTag,    // every card command answers "no tag"
        Silence,  // no answer at all
        KeepOld,  // a write answers done, but the card keeps what it had
    };

    explicit IdrwSerialFirmware(VirtualReader& reader) : reader_(reader) {}

    // The answer frame to one request's payload (its check byte already verified).
    Reply Handle(std::span<const std::uint8_t> request);

    void SetFault(Fault fault);
    // An EM4305 blank in the field instead of the reader's card; its EM code once written.
    void PutEm4305Blank();
    void RemoveEm4305();
    bool HasEm4305() const;
    std::optional<std::array<std::uint8_t, 5>> Em4305Code() const;
    // The command bytes taken so far, in order.
    std::vector<std::array<std::uint8_t, 2>> Commands() const;

  private:
    std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request);
    std::uint8_t Read(std::vector<std::uint8_t>& data) const;
    std::uint8_t Write(std::span<const std::uint8_t> code);

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    bool em4305_ = false;
    std::optional<std::array<std::uint8_t, 5>> em4305Code_;
    std::vector<std::array<std::uint8_t, 2>> commands_;
};

}  // namespace velmora::sim
