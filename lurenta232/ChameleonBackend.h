#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Backend.h"
#include "CardModel.h"
#include "CodePayload.h"
#include "FrameLine.h"

namespace velmora::device {

// The open Chameleon Ultra as the program's reader-writer (lurenta232/devices/CHAMELEON-ULTRA.md).
// The device reads EM-Marine and HID cards itself and answers with their IDs; it writes with a raw
// T5577 block write where its firmware has one, and otherwise with its own clone commands, which
// can honour only some card flags. What it offers is what its capability list names: no command is
// sent that the list does not have.
class ChameleonBackend final : public Backend {
  public:
    // The name the capability answer carries.
    static constexpr char kModelName[] = "CHAMELEON ULTRA";
    static constexpr char kLiteModelName[] = "CHAMELEON LITE";

    explicit ChameleonBackend(std::uint32_t password) : password_(password) {}

    std::string Name() const override { return "chameleon"; }
    std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                          std::span<const std::uint8_t> data, std::int32_t capacity,
                          std::int32_t* responseLength, std::uint8_t* response) override;
    Refusal Check(std::uint8_t command, std::span<const std::uint8_t> data) const override;

  private:
    struct Answer {
        std::uint16_t status = 0;
        std::vector<std::uint8_t> data;
    };

    std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                       std::int32_t* responseLength, std::uint8_t* response);
    // Version, model, capability list and reader mode, once per line.
    std::uint8_t SetUp(const BackendContext& context);
    // The families offered: those whose scan and some write the list names, once in reader mode.
    std::uint8_t Offered() const;
    std::uint8_t ListedFamilies() const;
    bool Has(std::uint16_t command) const;
    bool HasRawWrite() const;

    std::uint8_t Read(const BackendContext& context, transponder::Family family,
                      std::int32_t capacity, std::int32_t* responseLength, std::uint8_t* response);
    std::uint8_t ReadEm(const BackendContext& context, std::vector<std::uint8_t>& answer);
    std::uint8_t ReadHid(const BackendContext& context, std::vector<std::uint8_t>& answer);
    Refusal CheckFlag(std::uint8_t flag) const;
    std::uint8_t Prepare(const BackendContext& context, std::span<const std::uint8_t> data);
    std::uint8_t Write(const BackendContext& context, transponder::Family family,
                       std::span<const std::uint8_t> data);
    std::uint8_t WriteBlocks(const BackendContext& context, const protocol::WriteRequest& request);
    std::uint8_t Clone(const BackendContext& context, const protocol::WriteRequest& request);

    // Sends one request and takes its answer: 0 with `answer` filled, or the library's result
    // code. `deviceMs` is what the device itself may spend on the command before it answers.
    std::uint8_t Transact(const BackendContext& context, std::uint16_t command,
                          std::span<const std::uint8_t> data, Answer& answer, int deviceMs,
                          HiddenBytes hidden = {});
    // Transact for a card command: a device that has gone back to its emulator mode is switched
    // to reader mode and asked once more.
    std::uint8_t CardCommand(const BackendContext& context, std::uint16_t command,
                             std::span<const std::uint8_t> data, Answer& answer, int deviceMs,
                             HiddenBytes hidden = {});
    std::uint8_t EnterReaderMode(const BackendContext& context);

    std::uint32_t password_;
    bool setUp_ = false;
    bool canRead_ = false;
    bool lite_ = false;
    std::uint8_t versionMajor_ = 0;
    std::uint8_t versionMinor_ = 0;
    // The command numbers the firmware lists; empty when it answers no list.
    std::vector<std::uint16_t> commands_;
    FrameLine line_;
};

}  // namespace velmora::device
