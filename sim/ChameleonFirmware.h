#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ChameleonFrame.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The part of the open Chameleon Ultra firmware the device library uses, answering on the virtual
// reader-writer's line with the card model in its field (lurenta232/devices/CHAMELEON-ULTRA.md): version, model, capability list, device mode, the EM410x and HID Prox scans and
// clone commands, and the raw T5577 block write of the newest firmware.
class ChameleonFirmware {
  public:
    enum class Generation {
        Newest,     // with the raw block write; the EM scan leads the ID with its tag type
        CloneOnly,  // the clone commands are the only writes; the EM scan answers the bare ID
        NoList,     // older still: no capability list either (INVALID_CMD)
    };
    // As the command line and the console name them.
    static constexpr std::pair<const char*, Generation> kGenerationNames[] = {
        {"newest", Generation::Newest},
        {"clone-only", Generation::CloneOnly},
        {"no-list", Generation::NoList}};

    // What goes wrong with the next answers, for the library's fault paths.
    enum class Fault {
        None,
        Silence,       // no answer at all
        BadSof,        // an answer that starts with the wrong byte
        BadLrc,        // an answer whose data LRC does not match
        OtherCommand,  // a sound answer, but for another command
        LacksCommand,  // as a firmware without the card commands: INVALID_CMD
        Emulator,      // the device drops back to emulator mode before the next card command
        NoReaderMode,  // takes the switch to reader mode, but stays an emulator
        Unplug,        // half an answer, then the device is gone from the line
    };

    explicit ChameleonFirmware(VirtualReader& reader, Generation generation = Generation::Newest)
        : reader_(reader), generation_(generation) {}

    // The answer frame to one request frame (no bytes: none), with the time the device spends on
    // the card before it answers.
    Reply Handle(const protocol::chameleon::Frame& request);

    void SetGeneration(Generation generation);
    void SetFault(Fault fault);
    bool InReaderMode() const;
    // The commands taken so far, in order.
    std::vector<std::uint16_t> Commands() const;
    // The block numbers written by raw block writes so far, in order.
    std::vector<int> WrittenBlocks() const;

  private:
    std::vector<std::uint8_t> Answer(const protocol::chameleon::Frame& request,
                                     std::chrono::microseconds& airTime);
    std::vector<std::uint16_t> CommandList() const;
    std::vector<std::uint8_t> ScanEm(std::chrono::microseconds& airTime);
    std::vector<std::uint8_t> ScanHid(std::span<const std::uint8_t> data,
                                      std::chrono::microseconds& airTime);
    std::vector<std::uint8_t> Clone(const protocol::chameleon::Frame& request,
                                    std::chrono::microseconds& airTime);
    std::vector<std::uint8_t> WriteBlock(std::span<const std::uint8_t> data,
                                         std::chrono::microseconds& airTime);

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Generation generation_;
    Fault fault_ = Fault::None;
    bool readerMode_ = false;  // the device starts as an emulator
    std::vector<std::uint16_t> commands_;
    std::vector<int> written_;
};

}  // namespace velmora::sim
