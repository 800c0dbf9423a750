#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "Pm3Frame.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The part of the open Proxmark3 firmware the device library uses, answering on the virtual
// reader-writer's line with the card model in its field (lurenta232/devices/PROXMARK3.md): ping,
// version, sampling configuration, acquisition of antenna samples modulated from the card, the
// download of those samples in old frames, and T55xx block writes.
class Proxmark3Firmware {
  public:
    // What goes wrong with the next answers, for the library's fault paths.
    enum class Fault {
        None,
        Silence,       // no answer at all
        BadMagic,      // an answer that starts with the wrong magic
        BadCrc,        // an answer whose CRC does not match
        OtherCommand,  // a sound answer, but for another command
        LacksCommand,  // as a firmware without the command: debug text, no answer
        Unplug,        // half an answer, then the device is gone from the line
    };

    explicit Proxmark3Firmware(VirtualReader& reader) : reader_(reader) {}

    // The answer frames to one command frame, back to back (no bytes: none), with the RF time
    // the device spends on the card before it answers.
    Reply Handle(const protocol::pm3::Packet& command);

    void SetFault(Fault fault);
    // A card that barely couples to the antenna: its answer drowns in noise.
    void SetWeakCard(bool weak);
    // How many samples the last acquisition took.
    std::size_t LastAcquisition() const;
    // The block numbers written so far, in the order the commands came.
    std::vector<int> WrittenBlocks() const;

  private:
    std::vector<std::uint8_t> Answer(const protocol::pm3::Packet& command,
                                     std::chrono::microseconds& airTime);
    std::vector<std::uint8_t> Acquire(std::size_t samples);
    std::vector<std::uint8_t> Download(std::uint64_t start, std::uint64_t count) const;
    std::vector<std::uint8_t> WriteBlock(const protocol::pm3::Packet& command,
                                         std::chrono::microseconds& airTime);

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    bool weak_ = false;
    std::vector<std::uint8_t> bigBuf_;
    std::vector<int> written_;
    std::vector<std::uint8_t> samplingConfig_ = std::vector<std::uint8_t>(12, 0);
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace velmora::sim
