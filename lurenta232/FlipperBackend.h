#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Backend.h"
#include "CardModel.h"
#include "CodePayload.h"
#include "FlipperRecord.h"
#include "FlipperShell.h"
#include "ShellLine.h"

namespace velmora::device {

// The Flipper Zero as the program's reader-writer, through its command line
// (lurenta232/devices/FLIPPER-ZERO.md). The device reads and writes the cards itself, each family
// as one of its protocol records; its write checks itself by reading the card back, and its read
// runs until it has read a card, so the library stops it with Ctrl+C at its own deadline. It
// writes block 0 itself, in the T5557 layout, with no password and no lock: a card flag that asks
// for anything else is refused before anything is sent.
class FlipperBackend final : public Backend {
  public:
    // The name the capability answer carries.
    static constexpr char kModelName[] = "FLIPPER ZERO";

    std::string Name() const override { return "flipper"; }
    std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                          std::span<const std::uint8_t> data, std::int32_t capacity,
                          std::int32_t* responseLength, std::uint8_t* response) override;
    Refusal Check(std::uint8_t command, std::span<const std::uint8_t> data) const override;
    // Its EM4100 write lays the EM4305 words too (lurenta232/devices/FLIPPER-ZERO.md).
    bool WritesEm4305(transponder::Family family) const override {
        return family == transponder::Family::EmMarine;
    }
    std::uint8_t ReadAny(const BackendContext& context, std::span<const std::uint8_t> data,
                         std::int32_t capacity, std::int32_t* responseLength,
                         std::uint8_t* response) override;

    // Why the last exchange was refused before anything went to the device (a card flag it cannot
    // carry out, a code its record has no room for), in words for the operator; empty when it
    // was not refused.
    // The record the last read printed, whatever card it was: one of ours of another family, or
    // one this program does not issue. Empty when the last read read nothing.
    const std::optional<protocol::flipper::Record>& LastRecord() const { return lastRecord_; }
    // The firmware line of the device's banner (or its device_info version); empty until known.
    const std::string& Firmware() const { return firmware_; }

  private:
    std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                       std::int32_t* responseLength, std::uint8_t* response);
    // The banner and prompt of a freshly opened line, the firmware line, whether rfid is there.
    std::uint8_t SetUp(const BackendContext& context);
    // A prompt from a shell in an unknown state: Ctrl+C stops a running command, or drops the
    // half-typed line.
    std::uint8_t Resync(const BackendContext& context);
    std::uint8_t ProbeRfid(const BackendContext& context);
    std::uint8_t Read(const BackendContext& context, transponder::Family family,
                      std::int32_t capacity, std::int32_t* responseLength, std::uint8_t* response);
    // What every card command needs first: the shell set up and its rfid command there; 0 then.
    std::uint8_t Ready(const BackendContext& context);
    // One read window: ASK (EM-Marine and HID alike) or PSK (Motorola); its record in lastRecord_.
    std::uint8_t ReadWindow(const BackendContext& context, bool psk);
    // The last record as the device printed it, for the log: "EM4100 0A0B0C1234".
    std::string LastRecordText() const;
    std::uint8_t Prepare(const BackendContext& context, std::span<const std::uint8_t> data);
    std::uint8_t Write(const BackendContext& context, transponder::Family family,
                       std::span<const std::uint8_t> data);
    static Refusal CheckFlag(std::uint8_t flag);
    static Refusal CheckWrite(const protocol::WriteRequest& request);

    // Runs a command that ends by itself: its output up to the prompt, or the failure's code.
    std::uint8_t Command(const BackendContext& context, std::string_view command, int deviceMs);
    // Runs a command that may not end by itself: up to its prompt, or until `done` finds what the
    // caller waits for, or its deadline, then Ctrl+C. 0 when its output is in, else the code.
    // A `read` also ends when the caller asks reads to stop.
    std::uint8_t RunStoppable(const BackendContext& context, std::string_view command, int deviceMs,
                              const std::function<bool(std::string_view)>& done = {},
                              bool read = false);
    // Stops the running command with Ctrl+C and waits for its prompt.
    std::uint8_t Interrupt(const BackendContext& context);
    // What a wait that did not end at the prompt means, logged; the line is set up again before
    // the next command.
    std::uint8_t Failed(const BackendContext& context, ShellLine::Arrival arrival,
                        std::string_view command);
    // The result for a command the shell did not run, logged; 0 when it ran.
    std::uint8_t Refused(const BackendContext& context);

    ShellLine line_;
    bool setUp_ = false;
    bool resync_ = false;  // the shell is there, in an unknown state
    bool hasRfid_ = false;
    std::string firmware_;
    std::optional<protocol::flipper::Version> version_;
    std::optional<protocol::flipper::Record> lastRecord_;
};

}  // namespace velmora::device
