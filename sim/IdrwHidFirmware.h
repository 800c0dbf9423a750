#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "IdrwHidPacket.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The USB HID desk writer (USB ID ffff:0035, lurenta232/devices/IDRW.md) behind its feature
// reports: a request packet in report 1, its answer read back from report 2. It takes packets in
// the markers it is named for only, and answers in the vendor's markers either way, as the
// writer answers the host tool that sends the other ones; a packet in the other markers, or none,
// leaves an empty report. A T5577 in its field is the reader's card; an EM4305
// blank is kept here. A T5577 just written reads "card not found" until the next CONTROL_BUZZER
// command (a reset, or a lock or unlock), as the host tools' own work-arounds show.
class IdrwHidFirmware {
  public:
    enum class Fault {
        None,
        NoCard,     // 0x83 to every card command
        CardData,   // 0x84: a card it cannot make out, to a read or a write
        SetFailed,  // 0x81 to a write: a card that will not take it
        Timeout,    // 0x82 to every card command
        KeepOld,    // a write answers done, but the card keeps what it had
        Silence,    // no answer: the report stays empty
    };

    explicit IdrwHidFirmware(VirtualReader& reader, protocol::idrwhid::Markers markers =
                                                        protocol::idrwhid::Markers::Vendor)
        : reader_(reader), markers_(markers) {}

    // A SET_REPORT of a feature report (its report number first).
    void SetFeature(std::span<const std::uint8_t> report);
    // A GET_REPORT of a feature report: the answer to the last request, or an empty report.
    std::vector<std::uint8_t> GetFeature(std::uint8_t reportId);

    void SetFault(Fault fault);
    void PutEm4305Blank();
    void RemoveEm4305();
    std::optional<std::array<std::uint8_t, 5>> Em4305Code() const;
    // The command of every packet taken, in order, with its first data byte.
    std::vector<std::array<std::uint8_t, 2>> Commands() const;

  private:
    std::vector<std::uint8_t> Answer(const protocol::idrwhid::Packet& request);
    std::vector<std::uint8_t> Failed(std::uint8_t error) const;
    std::vector<std::uint8_t> Read();
    std::vector<std::uint8_t> Write(std::span<const std::uint8_t> data);

    VirtualReader& reader_;
    protocol::idrwhid::Markers markers_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    bool em4305_ = false;
    std::optional<std::array<std::uint8_t, 5>> em4305Code_;
    bool awaitingReset_ = false;
    std::vector<std::uint8_t> answer_;
    std::vector<std::array<std::uint8_t, 2>> commands_;
};

}  // namespace velmora::sim
