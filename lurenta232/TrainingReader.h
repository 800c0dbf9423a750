#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "SerialLink.h"
#include "VirtualReader.h"

namespace velmora::device {

// The training reader ([Reader] Device=virtual): the virtual reader-writer itself, answering in
// this process, so that an operator can learn to issue cards with no device, no port and no
// driver. Its lines speak the library's own protocol and take the time a real reader takes (each
// byte at 9600 baud, each card operation its air time), so the window behaves as with a device.
//
// A stack of blanks: the card last written stays in the field, and polls read it, as a real card
// lies on the reader until the operator takes it off. When the next write comes, a fresh blank
// takes its place, of the chip the card flag names and with the password when the flag says the
// blank carries one, so that every write of a trainee can succeed.
//
// One object lives as long as the library, so the card in the field outlasts a line opened again
// (new port settings, a parameters dialog closed with OK).
class TrainingReader {
  public:
    static constexpr int kLineBaud = 9600;

    TrainingReader();

    // A line to the reader. `password` is the one the library uses for blanks that carry one.
    // `timed`: answers take the time a real reader's do; without it they are there at once.
    std::unique_ptr<SerialLink> OpenLine(std::uint32_t password, bool timed = true);

    // A write with this card flag is coming (the library was asked whether the device would take
    // it, or its first step is being sent): a card already written leaves the field and a fresh
    // blank for the flag comes.
    void WriteComing(std::uint8_t flag);

    // One request as the reader's firmware answers it, after what it does to the blank.
    sim::Reply Handle(std::uint8_t command, std::span<const std::uint8_t> data);
    sim::Reply ChecksumError();

    // The card in the field, as it is now.
    std::optional<transponder::Transponder> CardOnReader() const;

  private:
    sim::VirtualReader reader_;
    std::uint32_t password_ = sim::VirtualReader::kDefaultPassword;
    // The flag's chip and password bits the blank in the field was laid for; nothing once a write
    // step has reached it.
    std::optional<std::uint8_t> blankFor_;
};

}  // namespace velmora::device
