#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ChameleonFrame.h"
#include "VirtualReader.h"

namespace velmora::sim {

// A Chameleon Ultra running one named release of its open firmware, answering on the virtual
// reader-writer's line with the card model in its field (lurenta232/devices/CHAMELEON-ULTRA.md):
// the release's version, git version, capability list and status values, the device modes, the
// EM410x and HID Prox scans and clone commands and, in v2.2.0, the raw T5577 block write, each
// answer laid out as that release's source lays it out. Commands a release lists but the
// emulation does not carry out (HF, slots, settings) answer NOT_IMPLEMENTED.
class ChameleonFirmware {
  public:
    enum class Release {
        V2_0_0,  // capability list, EM410x only; the EM scan answers the bare ID
        V2_1_0,  // HID Prox; the EM scan leads the ID with its decoder's tag type
        V2_2_0,  // the raw T5577 block write 3016; Electra EM cards
    };
    // As the command line and the console name them; the first is the default.
    static constexpr std::pair<const char*, Release> kReleaseNames[] = {
        {"v2.2.0", Release::V2_2_0}, {"v2.1.0", Release::V2_1_0}, {"v2.0.0", Release::V2_0_0}};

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

    explicit ChameleonFirmware(VirtualReader& reader, Release release = Release::V2_2_0)
        : reader_(reader), release_(release) {}

    // The answer frame to one request frame (no bytes: none), with the time the device spends on
    // the card before it answers.
    Reply Handle(const protocol::chameleon::Frame& request);

    void SetRelease(Release release);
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
    // The blocks a clone request puts on a card, block 0 first; nullopt when the request is not
    // one the release takes.
    std::optional<std::vector<std::uint32_t>> CloneBlocks(const protocol::chameleon::Frame& request,
                                                          std::size_t idSize) const;
    std::vector<std::uint8_t> Clone(const protocol::chameleon::Frame& request,
                                    std::chrono::microseconds& airTime);
    std::vector<std::uint8_t> WriteBlock(std::span<const std::uint8_t> data,
                                         std::chrono::microseconds& airTime);

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Release release_;
    Fault fault_ = Fault::None;
    bool readerMode_ = false;  // the device starts as an emulator
    std::vector<std::uint16_t> commands_;
    std::vector<int> written_;
};

}  // namespace velmora::sim
