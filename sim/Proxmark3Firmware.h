#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Pm3Frame.h"
#include "Pm3Payloads.h"
#include "Proxmark3Timing.h"
#include "VirtualReader.h"

namespace velmora::sim {

// The open Proxmark3 firmware of a generic (PM3GENERIC) build over USB, as far as a host that
// reads and writes 125 kHz cards sees it, answering on the virtual reader-writer's line with the
// card model in its field. lurenta232/devices/PROXMARK3.md lists each command with the firmware
// source it follows. The connect exchange (ping, capabilities), version, sampling configuration,
// acquisitions of antenna samples modulated from the card (stored, and streamed in real time),
// the download of the sample memory, T55xx block reads and writes, the EM-Marine and HID clone
// commands, and the answers of the firmware's Hitag, EM4x05, EM4x50 and EM4x70 probes with no
// such tag in the field. Each answer comes after the time the firmware spends on the card.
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

    // The sample memory of the emulated build, as its capabilities report it. Real generic builds
    // of this generation have between 40 and 47 KB, depending on the link.
    static constexpr std::uint32_t kBigBufSize = 46908;

    explicit Proxmark3Firmware(VirtualReader& reader) : reader_(reader) {}

    // The answer frames to one command frame, back to back (no bytes: none), with the RF time
    // the device spends on the card before it answers.
    Reply Handle(const protocol::pm3::Packet& command);

    void SetFault(Fault fault);
    // A card that barely couples to the antenna: its answer drowns in noise.
    void SetWeakCard(bool weak);
    // How long loading an FPGA image takes after the firmware has announced it (its source gives
    // no figure; 0 unless set). A test sets it beyond a host's time-out.
    void SetImageLoadTime(std::chrono::milliseconds time);
    // How many samples the last acquisition saved.
    std::size_t LastAcquisition() const;
    // The block numbers written so far, in the order the commands came.
    std::vector<int> WrittenBlocks() const;

  private:
    using Bytes = std::vector<std::uint8_t>;

    // What an acquisition into the sample memory left behind.
    struct Acquisition {
        std::uint32_t bits = 0;     // the firmware's answer: samples saved times their width
        std::uint32_t saved = 0;    // samples saved
        std::uint32_t counter = 0;  // the firmware's own countdown, as its report prints it
        std::size_t rawUsed = 0;    // antenna samples the sampler went through
        bool triggered = true;      // false: the trigger level never came
    };

    Bytes Answer(const protocol::pm3::Packet& command, Reply& reply);
    Bytes Capabilities() const;
    Bytes Version() const;
    void SetSamplingConfig(const protocol::pm3::SamplingConfig& request);
    Bytes ConfigLines() const;
    // The LF image goes into the FPGA before the first LF command, announced by a wait-time
    // extension; HF is what the firmware loads at power-on.
    void LoadImage(int image, Bytes& out);
    // `count` antenna samples as the sampler sees them with `card` in the field, unsigned
    // around 128: from the start of the card's answer when the card starts it on the reader's
    // command, from anywhere in it otherwise.
    Bytes Antenna(std::size_t count, const std::optional<Transponder>& card,
                  bool fromAnswerStart = false);
    // The firmware's acquisition into the sample memory: trigger, samples to skip, decimation
    // with or without averaging, and the packing of narrow samples, for a budget of `bytes`
    // (0: the whole memory).
    Acquisition Sample(const protocol::pm3::SamplingConfig& config, std::uint32_t bytes,
                       std::int32_t cancelAfter, const std::optional<Transponder>& card,
                       bool fromAnswerStart = false);
    Bytes AcquireRawAdc(const protocol::pm3::Packet& command, Reply& reply);
    void StreamRealTime(Reply& reply);
    Bytes Download(std::uint64_t start, std::uint64_t count) const;
    Bytes WriteBlock(const protocol::pm3::Packet& command, Reply& reply);
    // One T55xx block write as the firmware's write routine does it: the card takes it, its time
    // is added to the reply's and its own answer is appended to `out`.
    void T55xxWrite(const proxmark3::T55xxCommand& command, Reply& reply, Bytes& out);
    // The firmware's cloning routines: data blocks from the highest down, block 0 last, one
    // block write (with its own answer) each, then the command's answer.
    void CloneBlocks(const std::vector<std::uint32_t>& blocks, int first, Reply& reply, Bytes& out);
    Bytes Em410xClone(const protocol::pm3::Packet& command, Reply& reply);
    Bytes HidClone(const protocol::pm3::Packet& command, Reply& reply);
    // The clone commands' EM4x05 target: `count` word writes.
    void Em4x05Words(std::size_t count, Reply& reply, Bytes& out);
    Bytes ReadBlock(const protocol::pm3::Packet& command, Reply& reply);
    Bytes Em4xReadWord(Reply& reply);
    Bytes HitagReader(const protocol::pm3::Packet& command, Reply& reply);
    Bytes NoTagProbe(std::uint16_t command, Reply& reply);

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    bool weak_ = false;
    Bytes bigBuf_ = Bytes(kBigBufSize, 0);
    std::size_t lastSaved_ = 0;
    std::vector<int> written_;
    protocol::pm3::SamplingConfig config_;
    int image_ = 2;  // the FPGA image loaded: HF after power-on
    std::chrono::milliseconds imageLoad_{0};
    std::optional<std::size_t> loadedAt_;  // where in the answer the load's wait falls
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace velmora::sim
