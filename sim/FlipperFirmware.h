#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FlipperProtocols.h"
#include "VirtualReader.h"

namespace velmora::sim {

// A Flipper Zero running one named release of its firmware, speaking its command line on the
// virtual reader-writer's line with the card model in its field (lurenta232/devices/
// FLIPPER-ZERO.md): the banner when the host opens the port, echo and prompt, Ctrl+C, the shell's
// messages, the rfid command's read (which runs until it reads a card or is stopped) and write
// (which writes, reads back and tries again until it is stopped), and device_info. Time goes as
// the firmware's: with the card time modelled, every read window, write and read-back takes what
// the firmware spends on it; without, they take none, and only the loops that never end by
// themselves still wait for Ctrl+C.
class FlipperFirmware {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Release {
        V1_2,  // the older shell: no ^C, messages without colour, rfid built in
        V1_3,  // the rewritten shell: ^C, red messages, rfid a plugin on the SD card
    };
    // As the command line and the console name them; the first is the default.
    static constexpr std::pair<const char*, Release> kReleaseNames[] = {{"1.3", Release::V1_3},
                                                                        {"1.2", Release::V1_2}};

    enum class Fault {
        None,
        NoSdCard,         // 1.3 finds no rfid plugin: "could not find command"
        ApplicationOpen,  // an application holds the device: rfid is refused
        NoBanner,         // the session never starts: no banner, no echo, nothing
        EchoGarbage,      // what the host types comes back spoilt
        Unplug,           // the next command line takes the device off the line
    };

    struct Output {
        std::string text;
        bool hangUp = false;
    };

    explicit FlipperFirmware(VirtualReader& reader, Release release = Release::V1_3)
        : reader_(reader), release_(release) {}

    // The host raised DTR (opened the port): a new session.
    Output Connect(Clock::time_point now);
    // The host dropped DTR: the session ends, a running command with it.
    void Disconnect();
    Output Receive(std::string_view bytes, Clock::time_point now);
    // Whatever a running command has to say by `now`.
    Output Tick(Clock::time_point now);
    // When Tick has something to do next; nothing while no command runs.
    std::optional<Clock::time_point> NextWake() const;

    void SetRelease(Release release);
    void SetFault(Fault fault);
    // Whether the firmware's own times pass (reads, writes, read-backs).
    void SetCardTime(bool modelled);

    // An EM4305 blank in the field instead of whatever lies on the reader.
    void PutEm4305Blank();
    void RemoveEm4305();
    std::optional<std::array<std::uint32_t, 16>> Em4305Words() const;

    // Every line the shell took with the Enter key, as it was typed, in order.
    std::vector<std::string> CommandLines() const;

  private:
    enum class ReadType { Auto, Ask, Psk };
    struct Job {
        bool write = false;
        ReadType type = ReadType::Auto;
        Clock::time_point start;
        Clock::time_point nextPoll;  // the next look for Ctrl+C
        std::deque<char> input;
        // Writes: the record, and where the current try is.
        flipper::Record record;
        flipper::WriteRequest request;
        Clock::time_point tryStart;
        bool written = false;  // this try's blocks are on the card
        int unsuccessful = 0;
    };

    std::string Banner() const;
    std::string Prompt() const;
    std::string Take(char byte, Clock::time_point now);
    std::string Enter(Clock::time_point now, bool& hangUp);
    std::string Execute(const std::string& line, Clock::time_point now);
    std::string Rfid(const std::string& args, Clock::time_point now);
    std::string StartWrite(const std::string& args, Clock::time_point now);
    std::string DeviceInfo() const;
    std::string Stop(const std::string& stopped);
    std::string RunJob(Clock::time_point now);
    std::string ReadStep(Clock::time_point now);
    std::string WriteStep(Clock::time_point now);
    std::optional<flipper::CardAnswer> FieldAnswer() const;
    std::chrono::microseconds Scaled(std::chrono::microseconds time) const;

    VirtualReader& reader_;
    mutable std::mutex mutex_;
    Release release_;
    Fault fault_ = Fault::None;
    bool cardTime_ = false;
    bool connected_ = false;
    std::string line_;
    // Where the next typed character goes. 1.3 leaves it where it was after a line of nothing but
    // spaces, past the end of the emptied line.
    std::size_t cursor_ = 0;
    int escape_ = 0;  // characters of an escape sequence still to skip
    std::optional<Job> job_;
    int jobsStarted_ = 0;  // a command that started one ends with the job's own prompt
    std::optional<std::array<std::uint32_t, 16>> em4305_;
    std::vector<std::string> lines_;
};

}  // namespace velmora::sim
