// The device library's Proxmark3 backend against the emulated firmware on a pseudo-terminal, the
// card's RF time modelled: figures set against the physical minimum of each operation and against
// that with the firmware's own documented waits (bench/PhysicalTime.h). The device is a USB port:
// its line is the terminal at its own speed, and the download's time is measured by a bare client
// of the same emulation rather than assumed from a serial rate. For comparison, a read also runs
// with the line modelled at 460 800 Bd, the fastest serial rate of the firmware's timing notes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "CaptureReader.h"
#include "ChipConfig.h"
#include "CodePayload.h"
#include "Device.h"
#include "DeviceBench.h"
#include "Encodings.h"
#include "Modulator.h"
#include "Pm3Frame.h"
#include "Proxmark3Backend.h"
#include "Proxmark3Timing.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace pm3 = protocol::pm3;
using bench::ModelledTime;
using bench::Seconds;
using transponder::Family;
using transponder::Format;

constexpr int kSerialBaud = 460'800;
constexpr double kFieldCycleSeconds = 8e-6;  // one 125 kHz carrier cycle

// What the firmware holds of its own accord (lurenta232/devices/PROXMARK3.md, "Time on the card",
// at 1c8c3b78): the antenna settles for 50 ms before each acquisition and each T55xx command
// (armsrc/lfsampling.c, LFSetupFPGAForADC), a T55xx command then waits 4 ms before its start
// gap (armsrc/lfops.c, T55xx_SendCMD), and the field stays on for 20 ms after each block write
// (T55xxWriteBlock), of which the chip needs its programming time.
const double kSettlingSeconds = Seconds(sim::proxmark3::kAntennaSettling);
const double kStartWaitSeconds = Seconds(sim::proxmark3::kStartWait);
const double kFieldAfterWriteSeconds = Seconds(sim::proxmark3::kFieldAfterWrite);
// A read must take two frames of the card's answer to hold one whole frame wherever it starts;
// the backend takes one more of its own choice (Proxmark3Backend::SamplesFor).
constexpr std::size_t kFramesThatHoldAFrame = 2;

std::uint8_t ReadCommand(Family family) {
    return family == Family::EmMarine ? 0x10 : family == Family::Hid ? 0x20 : 0x30;
}

Format FormatOf(Family family) {
    return family == Family::EmMarine ? Format::EmMarine
           : family == Family::Hid    ? Format::Hid26
                                      : Format::Motorola;
}

transponder::Transponder CardOf(Family family) {
    return transponder::MakeCoded(FormatOf(family), {0, 0, 118, 1603});
}

void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The least a client of the emulated firmware does to fetch a capture: no log, no checks beyond
// the frames' own, one frame at a time off the terminal as fast as it comes.
class BareClient {
  public:
    explicit BareClient(const std::string& terminal)
        : fd_(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        termios settings{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(fd_, TCSANOW, &settings);
        }
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;
    ~BareClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool Send(const std::vector<std::uint8_t>& frame) {
        return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }

    // The next frame, or nothing when none is whole within 2 s.
    std::optional<pm3::Packet> Next() {
        pm3::FrameParser parser(pm3::Direction::Answer);
        for (;;) {
            while (at_ < got_) {
                const auto state = parser.Feed(buffer_[at_++]);
                if (state == pm3::FrameParser::State::Complete) {
                    return parser.packet();
                }
                if (state != pm3::FrameParser::State::NeedMore) {
                    return std::nullopt;
                }
            }
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 2000) <= 0) {
                return std::nullopt;
            }
            const auto got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got <= 0) {
                return std::nullopt;
            }
            got_ = static_cast<std::size_t>(got);
            at_ = 0;
        }
    }

    // Acquires `samples` as the backend does, then times their download alone; nothing when a
    // frame went astray.
    std::optional<double> DownloadSeconds(std::size_t samples) {
        std::vector<std::uint8_t> config{1, 8, 0};
        PutLittle(config, 95, 2);  // 125 kHz
        PutLittle(config, 0, 2);
        PutLittle(config, 0, 4);
        config.push_back(0);
        std::vector<std::uint8_t> acquire;
        PutLittle(acquire, samples, 4);
        acquire.push_back(0);
        if (!Send(pm3::EncodeCommand(pm3::kCmdLfSamplingSetConfig, config)) ||
            !Send(pm3::EncodeCommand(pm3::kCmdLfAcquireRawAdc, acquire)) || !Next()) {
            return std::nullopt;
        }
        const auto start = Clock::now();
        if (!Send(pm3::EncodeMixedCommand(pm3::kCmdDownloadBigBuf, {0, samples, 0}))) {
            return std::nullopt;
        }
        for (;;) {
            const auto packet = Next();
            if (!packet) {
                return std::nullopt;
            }
            if (packet->command == pm3::kCmdAck) {
                return Seconds(Clock::now() - start);
            }
        }
    }

  private:
    int fd_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t got_ = 0;
    std::size_t at_ = 0;
};

// The download of a family's capture by the bare client from an emulation of its own: the median
// of a few, so that one wait for a core on a busy machine does not set the limit.
std::optional<double> MeasuredDownloadSeconds(Family family) {
    sim::VirtualReader reader;
    reader.PutCard(CardOf(family));
    sim::Proxmark3Firmware firmware(reader);
    sim::PtyServer server(reader, bench::DeviceBench::Modelled(kSerialBaud, false), {}, &firmware);
    BareClient client(server.SlavePath());
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto took = client.DownloadSeconds(device::Proxmark3Backend::SamplesFor(family));
        if (!took) {
            return std::nullopt;
        }
        times.push_back(*took);
    }
    return bench::Median(times);
}

// The frames of one read at a serial rate: the acquisition's and the download's command and
// answer frames and the download's chunks.
double SerialReadSeconds(Family family) {
    const auto samples = device::Proxmark3Backend::SamplesFor(family);
    const auto chunks = (samples + pm3::kMaxData - 1) / pm3::kMaxData;
    const auto bytes = (pm3::kCommandHeader + 4 + pm3::kChecksumSize) +
                       (pm3::kAnswerHeader + 4 + pm3::kChecksumSize) +
                       (pm3::kCommandHeader + pm3::kArgsSize + pm3::kChecksumSize) +
                       chunks * pm3::kOldFrameSize +
                       (pm3::kAnswerHeader + pm3::kArgsSize + pm3::kChecksumSize);
    return static_cast<double>(bytes) * 10.0 / kSerialBaud;
}

// One read: two frames of samples at 125 kHz and their way to the program are physics; the
// firmware's settling is its own wait. The third frame the backend takes is the program's choice,
// so it counts against the program, in no part of the limit.
ModelledTime ReadTime(Family family, double lineSeconds) {
    const auto frame = static_cast<double>(transponder::FamilyFrameBits(family)) *
                       transponder::FamilyConfig(family).dataRate * kFieldCycleSeconds;
    return {static_cast<double>(kFramesThatHoldAFrame) * frame + lineSeconds, kSettlingSeconds};
}

// What the demodulators alone take of a poll's CPU: the same number of samples of the same card,
// read the way a poll reads them.
double DemodulationCpuSeconds(Family family) {
    const auto capture =
        transponder::Modulate(CardOf(family), device::Proxmark3Backend::SamplesFor(family));
    transponder::CaptureReader reader;
    reader.Read(capture, family);  // its memory in place, as between polls
    constexpr int kReads = 20;
    const auto start = bench::ThreadCpuSeconds();
    for (int i = 0; i < kReads; ++i) {
        benchmark::DoNotOptimize(reader.Read(capture, family));
    }
    return (bench::ThreadCpuSeconds() - start) / kReads;
}

// state.range(0): the family; state.range(1): 1 with the line modelled at 460 800 Bd.
void BM_Proxmark3Read(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const bool serial = state.range(1) != 0;
    double lineSeconds = SerialReadSeconds(family);
    if (!serial) {
        const auto download = MeasuredDownloadSeconds(family);
        if (!download) {
            state.SkipWithError("the bare client's download failed");
            return;
        }
        lineSeconds = *download;
    }
    bench::DeviceBench bench(ReaderKind::Proxmark3, kSerialBaud, serial);
    bench.reader.PutCard(CardOf(family));
    if (bench.Run(ReadCommand(family)) != 0) {
        state.SkipWithError("the emulated Proxmark3 did not read the card");
        return;
    }
    const auto start = Clock::now();
    const auto cpuStart = bench::ThreadCpuSeconds();
    for (auto _ : state) {
        if (bench.Run(ReadCommand(family)) != 0) {
            state.SkipWithError("read failed");
            return;
        }
    }
    const auto reads = static_cast<double>(state.iterations());
    const double perRead = Seconds(Clock::now() - start) / reads;
    const double cpuPerRead = (bench::ThreadCpuSeconds() - cpuStart) / reads;
    state.counters["read_ms"] = perRead * 1e3;
    state.counters["line_ms"] = lineSeconds * 1e3;
    // What the backend's third frame of samples costs, counted against the program.
    state.counters["third_frame_ms"] = static_cast<double>(transponder::FamilyFrameBits(family)) *
                                       transponder::FamilyConfig(family).dataRate *
                                       kFieldCycleSeconds * 1e3;
    bench::ReportAgainst(state, perRead, ReadTime(family, lineSeconds));
    // The program polls once every 3 s by default: 20 reads a minute, in the caller's thread.
    state.counters["poll_cpu_ms_per_min"] = cpuPerRead * 20 * 1e3;
    state.counters["demodulation_share"] = DemodulationCpuSeconds(family) / cpuPerRead;
}
BENCHMARK(BM_Proxmark3Read)
    ->ArgsProduct({{static_cast<int>(Family::EmMarine), static_cast<int>(Family::Hid),
                    static_cast<int>(Family::Motorola)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One write-and-verify (the program's three steps) on a blank T5557: each block write command's
// bits and the chip's programming as physics, the firmware's settling, start wait and the field
// it keeps on beyond programming as its waits, and the read-back.
void BM_Proxmark3WriteAndVerify(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const auto format = FormatOf(family);
    const transponder::CardCode code{0, 0, 118, 1603};
    const std::uint8_t flag = 0x60;  // T5557, no password
    const auto payload = protocol::WritePayload({format, code, flag});
    const auto base = ReadCommand(family);

    const auto download = MeasuredDownloadSeconds(family);
    if (!download) {
        state.SkipWithError("the bare client's download failed");
        return;
    }
    auto model = ReadTime(family, *download);
    auto blocks = transponder::FrameBlocks(format, code);
    const auto config =
        transponder::PackConfig(transponder::Chip::T5557, transponder::FamilyConfig(family));
    blocks.push_back(config.value_or(0));  // block 0 last, as the backend writes it
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        sim::proxmark3::T55xxCommand write;
        write.block = i + 1 == blocks.size() ? 0 : static_cast<int>(i + 1);
        write.data = blocks[i];
        // The command's bits at the firmware's pulse and gap lengths and the chip's programming
        // are physics; the settling, the start wait and the field beyond programming are the
        // firmware's.
        const double bits =
            Seconds(sim::proxmark3::DownlinkTime(write)) - kSettlingSeconds - kStartWaitSeconds;
        const double programming = Seconds(sim::kProgrammingTime);
        model += {bits + programming,
                  kSettlingSeconds + kStartWaitSeconds + kFieldAfterWriteSeconds - programming};
    }

    bench::DeviceBench bench(ReaderKind::Proxmark3, kSerialBaud, false);
    bench::MeasureWriteAndVerify(state, bench, base, flag, payload, model);
}
BENCHMARK(BM_Proxmark3WriteAndVerify)
    ->Arg(static_cast<int>(Family::EmMarine))
    ->Arg(static_cast<int>(Family::Hid))
    ->Arg(static_cast<int>(Family::Motorola))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
