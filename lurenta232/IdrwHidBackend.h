#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "DeskWriter.h"
#include "FeatureReportLink.h"
#include "IdrwHidPacket.h"
#include "ReaderSettings.h"

namespace velmora::device {

// The USB HID desk writer (USB ID ffff:0035, lurenta232/devices/IDRW.md) as the program's
// reader-writer, through its feature reports. It reads and writes EM-Marine only, onto the blank
// its setting names. Two hosts frame its packets with different markers; the first answer on a
// device says which it takes, and that one is used until the device is opened again.
class IdrwHidBackend final : public DeskWriterBackend {
  public:
    static constexpr char kModelName[] = "IDRW HID";

    explicit IdrwHidBackend(BlankChip blank) : DeskWriterBackend(blank, "HID writer") {}

    // The open device it speaks through; null once it is gone, when an exchange fails at once.
    void Attach(FeatureReportLink* link) { link_ = link; }

    std::string Name() const override { return "idrw"; }
    // The markers the device was found to take; nothing before its first answer.
    std::optional<protocol::idrwhid::Markers> Markers() const { return markers_; }

  private:
    std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                       std::int32_t* responseLength, std::uint8_t* response) override;
    // A card command first learns the markers, unless an answer already showed them.
    std::uint8_t Ready(const BackendContext& context) override;
    // Which markers the device answers: the vendor's first, then the other host's.
    std::uint8_t FindMarkers(const BackendContext& context);
    std::uint8_t Read(const BackendContext& context, std::int32_t capacity,
                      std::int32_t* responseLength, std::uint8_t* response) override;
    std::uint8_t Prepare(const BackendContext& context) override;
    std::uint8_t Write(const BackendContext& context,
                       const protocol::WriteRequest& request) override;
    // One packet and its answer: 0 with `answer` holding the answer's data after a good status,
    // else the library's result code, logged. `what` names the command for the log.
    std::uint8_t Transact(const BackendContext& context, protocol::idrwhid::Markers markers,
                          std::uint8_t command, std::span<const std::uint8_t> data,
                          std::vector<std::uint8_t>& answer, const char* what);

    // One packet out and the report that answers it; LinkError when no device is attached.
    std::vector<std::uint8_t> Ask(const BackendContext& context,
                                  std::span<const std::uint8_t> request, std::size_t logged);

    FeatureReportLink* link_ = nullptr;
    std::optional<protocol::idrwhid::Markers> markers_;
    // A T5577 just written reads again only after the reset and this long.
    std::optional<std::chrono::steady_clock::time_point> readableAt_;
};

}  // namespace velmora::device
