#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "Backend.h"
#include "FeatureReportLink.h"
#include "IdrwHidPacket.h"
#include "ReaderSettings.h"

namespace velmora::device {

// The USB HID desk writer (USB ID ffff:0035, lurenta232/devices/IDRW.md) as the program's
// reader-writer, through its feature reports. It reads and writes EM-Marine only, onto the blank
// its setting names. Two hosts frame its packets with different markers; the first answer on a
// device says which it takes, and that one is used until the device is opened again.
class IdrwHidBackend final : public Backend {
  public:
    static constexpr char kModelName[] = "IDRW HID";

    explicit IdrwHidBackend(BlankChip blank) : blank_(blank) {}

    // The open device it speaks through; null once it is gone, when an exchange fails at once.
    void Attach(FeatureReportLink* link) { link_ = link; }

    std::string Name() const override { return "idrw"; }
    std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                          std::span<const std::uint8_t> data, std::int32_t capacity,
                          std::int32_t* responseLength, std::uint8_t* response) override;
    Refusal Check(std::uint8_t command, std::span<const std::uint8_t> data) const override;
    // Its own command names the chip: an EM4305 is one of its two blanks.
    bool WritesEm4305(transponder::Family family) const override {
        return family == transponder::Family::EmMarine;
    }

    // The markers the device was found to take; nothing before its first answer.
    std::optional<protocol::idrwhid::Markers> Markers() const { return markers_; }

  private:
    std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                       std::int32_t* responseLength, std::uint8_t* response);
    // Which markers the device answers: the vendor's first, then the other host's.
    std::uint8_t FindMarkers(const BackendContext& context);
    std::uint8_t Read(const BackendContext& context, std::int32_t capacity,
                      std::int32_t* responseLength, std::uint8_t* response);
    std::uint8_t Prepare(const BackendContext& context, std::span<const std::uint8_t> data);
    std::uint8_t Write(const BackendContext& context, std::span<const std::uint8_t> data);
    // One packet and its answer: 0 with `answer` holding the answer's data after a good status,
    // else the library's result code, logged. `what` names the command for the log.
    std::uint8_t Transact(const BackendContext& context, protocol::idrwhid::Markers markers,
                          std::uint8_t command, std::span<const std::uint8_t> data,
                          std::vector<std::uint8_t>& answer, const char* what);

    // One packet out and the report that answers it; LinkError when no device is attached.
    std::vector<std::uint8_t> Ask(const BackendContext& context,
                                  std::span<const std::uint8_t> request, std::size_t logged);

    FeatureReportLink* link_ = nullptr;
    BlankChip blank_;
    std::optional<protocol::idrwhid::Markers> markers_;
    // A T5577 just written reads again only after the reset and this long.
    std::optional<std::chrono::steady_clock::time_point> readableAt_;
};

}  // namespace velmora::device
