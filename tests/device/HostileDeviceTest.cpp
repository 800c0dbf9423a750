// Every answer of a device is input. These tests play devices no emulation should ever be — ones
// that lie about offsets, flood the line with debug text, trickle, or send random frames — and
// hold each backend to a bounded failure: no write outside a buffer (the sanitizer build watches),
// no wait past the answer's deadline, no answer longer than the caller's buffer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChameleonBackend.h"
#include "ChameleonFrame.h"
#include "Codes.h"
#include "ExchangeLog.h"
#include "ExchangeTiming.h"
#include "Frame.h"
#include "NativeBackend.h"
#include "Pm3Frame.h"
#include "Proxmark3Backend.h"
#include "RandomBytes.h"
#include "ScriptedLink.h"
#include "TempDir.h"

namespace velmora {
namespace {

namespace pm3 = protocol::pm3;
namespace cu = protocol::chameleon;
using Bytes = std::vector<std::uint8_t>;
using Chunk = testing::ScriptedLink::Chunk;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A fast line, so that the bounds below stay short: 115200 Bd makes the native longest frame 6 ms.
device::ExchangeTiming FastTiming() {
    device::ExchangeTiming timing;
    timing.writeMs = 200;
    timing.totalMs = 200;
    timing.nextCharMs = 100;
    timing.frameMs = 6;
    return timing;
}

// Scheduling on a busy machine, never a threshold of its own.
constexpr auto kSlack = milliseconds(1500);

std::uint16_t Pm3CommandOf(std::span<const std::uint8_t> request) {
    pm3::FrameParser parser(pm3::Direction::Command);
    for (const auto byte : request) {
        parser.Feed(byte);
    }
    return parser.state() == pm3::FrameParser::State::Complete ? parser.packet().command : 0;
}

Bytes Samples(std::size_t count) {
    return Bytes(count, 128);
}

class Harness {
  public:
    explicit Harness(testing::ScriptedLink::Responder responder)
        : link_(std::move(responder)), timing_(FastTiming()), context_{link_, timing_, log_} {
        log_.Configure({dir_ / "device.log", "hh:nn:ss.zzz ", "> ", "< "});
    }

    // One exchange of the program's protocol, timed.
    std::uint8_t Run(device::Backend& backend, std::uint8_t command, Bytes data = {}) {
        answer_.fill(0xEE);
        length_ = -1;
        const auto start = Clock::now();
        const auto result =
            backend.Exchange(context_, command, data, kCapacity, &length_, answer_.data() + kGuard);
        took_ = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        log_.Flush();  // as the device does at the end of each exchange
        return result;
    }

    milliseconds took() const { return took_; }
    std::int32_t length() const { return length_; }
    std::span<const std::uint8_t> answer() const {
        return {answer_.data() + kGuard, static_cast<std::size_t>(std::max(length_, 0))};
    }
    // Nothing was written around the caller's buffer.
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (answer_[i] != 0xEE || answer_[kGuard + kCapacity + i] != 0xEE) {
                return false;
            }
        }
        return true;
    }
    std::string Log() const { return testing::ReadText(dir_ / "device.log"); }
    const device::ExchangeTiming& timing() const { return timing_; }
    testing::ScriptedLink& link() { return link_; }

  private:
    static constexpr std::size_t kGuard = 16;
    static constexpr std::int32_t kCapacity = 40;
    testing::TempDir dir_;
    testing::ScriptedLink link_;
    device::ExchangeTiming timing_;
    device::ExchangeLog log_;
    device::BackendContext context_;
    std::array<std::uint8_t, kGuard + kCapacity + kGuard> answer_{};
    std::int32_t length_ = -1;
    milliseconds took_{0};
};

// ---- The Proxmark3's sample download ----------------------------------------------------------

constexpr std::uint8_t kEmRead = 0x10;
const std::size_t kEmSamples = device::Proxmark3Backend::SamplesFor(transponder::Family::EmMarine);

// The acquisition answered as the firmware does; the download by `download`.
testing::ScriptedLink::Responder Pm3Device(std::function<std::vector<Chunk>()> download) {
    return [download = std::move(download)](std::span<const std::uint8_t> request) {
        switch (Pm3CommandOf(request)) {
            case pm3::kCmdLfAcquireRawAdc:
                return std::vector<Chunk>{
                    {milliseconds(0), pm3::EncodeAnswer(pm3::kCmdLfAcquireRawAdc, 0, -1,
                                                        Bytes{0x00, 0x30, 0x00, 0x00})}};
            case pm3::kCmdDownloadBigBuf:
                return download();
            default:
                return std::vector<Chunk>{};
        }
    };
}

Chunk OldChunk(std::uint64_t offset, std::uint64_t length, std::size_t dataBytes) {
    return {milliseconds(0), pm3::EncodeOldFrame(pm3::kCmdDownloadedBigBuf, {offset, length, 0},
                                                 Samples(dataBytes))};
}

struct DownloadCase {
    const char* name;
    std::vector<Chunk> chunks;
};

class Pm3DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(Pm3DownloadTest, ChunkOutsideTheSamplesIsRefusedWithoutTouchingMemory) {
    Harness harness(Pm3Device([chunks = GetParam().chunks] { return chunks; }));
    device::Proxmark3Backend backend(0);
    EXPECT_EQ(harness.Run(backend, kEmRead), protocol::kResultUnparsable) << harness.Log();
    EXPECT_NE(harness.Log().find("a download frame outside the requested samples"),
              std::string::npos)
        << harness.Log();
    EXPECT_TRUE(harness.GuardsIntact());
}

constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, Pm3DownloadTest,
    ::testing::Values(
        // offset + length wraps to 0: the sum would pass a naive bound check.
        DownloadCase{"OffsetWrapsAroundToZero", {OldChunk(kMax64 - 511, 512, 512)}},
        DownloadCase{"OffsetNearTheTop", {OldChunk(kMax64, 1, 512)}},
        DownloadCase{"OffsetPastTheSamples", {OldChunk(kEmSamples, 512, 512)}},
        DownloadCase{"LengthPastTheSamples", {OldChunk(kEmSamples - 100, 512, 512)}},
        DownloadCase{"LengthOfZero", {OldChunk(0, 0, 512)}},
        DownloadCase{"LengthNearTheTop", {OldChunk(0, kMax64, 512)}},
        DownloadCase{"ChunkSentTwice", {OldChunk(0, 512, 512), OldChunk(0, 512, 512)}},
        DownloadCase{"ChunkSkipped", {OldChunk(0, 512, 512), OldChunk(1024, 512, 512)}}),
    [](const auto& row) { return row.param.name; });

// Frames a device may send before its answer, each of which the library takes and waits on.
struct FloodCase {
    const char* name;
    Bytes frame;
};

class Pm3FloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Pm3FloodTest, EveryHundredMillisecondsCannotHoldTheExchange) {
    // A device that answers the acquisition with nothing but such frames, for ever.
    Harness harness([frame = GetParam().frame](std::span<const std::uint8_t> request) {
        std::vector<Chunk> flood;
        if (Pm3CommandOf(request) == pm3::kCmdLfAcquireRawAdc) {
            for (int i = 0; i < 600; ++i) {
                flood.push_back({milliseconds(100), frame});
            }
        }
        return flood;
    });
    device::Proxmark3Backend backend(0);
    const auto& timing = harness.timing();
    // The acquisition's own deadline: the device samples for the capture's time, then one frame.
    const auto bound =
        milliseconds(timing.writeMs + timing.totalMs + static_cast<int>(kEmSamples / 125) +
                     8 * timing.frameMs + timing.nextCharMs);
    EXPECT_NE(harness.Run(backend, kEmRead), 0);
    EXPECT_LE(harness.took(), bound + kSlack) << "bound " << bound.count() << " ms";
}

const std::string kStillSampling = "still sampling";

INSTANTIATE_TEST_SUITE_P(
    Table, Pm3FloodTest,
    ::testing::Values(FloodCase{"DebugText", pm3::EncodeAnswer(pm3::kCmdDebugPrintString, 0, -1,
                                                               Bytes(kStillSampling.begin(),
                                                                     kStillSampling.end()))},
                      // The firmware's request for more time (1500 ms, as before an FPGA image
                      // load): the library notes it but keeps the deadline it set.
                      FloodCase{"WaitTimeExtension", pm3::EncodeAnswer(pm3::kCmdWaitTimeExtension,
                                                                       0, -1, Bytes{0xDC, 0x05})}),
    [](const auto& row) { return row.param.name; });

TEST(Pm3Deadline, OneByteChunksCannotStretchTheDownload) {
    // Every chunk carries one sample: 12,288 frames where 24 do.
    Harness harness(Pm3Device([] {
        std::vector<Chunk> chunks;
        for (std::size_t offset = 0; offset < kEmSamples; ++offset) {
            chunks.push_back({milliseconds(2), pm3::EncodeOldFrame(pm3::kCmdDownloadedBigBuf,
                                                                   {offset, 1, 0}, Samples(1))});
        }
        return chunks;
    }));
    device::Proxmark3Backend backend(0);
    const auto& timing = harness.timing();
    const int chunks = static_cast<int>((kEmSamples + 511) / 512);
    const auto bound =
        milliseconds(2 * (timing.writeMs + timing.totalMs + timing.nextCharMs) +
                     static_cast<int>(kEmSamples / 125) + (chunks + 2) * 8 * timing.frameMs);
    EXPECT_NE(harness.Run(backend, kEmRead), 0);
    EXPECT_LE(harness.took(), bound + kSlack) << "bound " << bound.count() << " ms";
}

// ---- The version answer
// --------------------------------------------------------------------------

// A version answer: chip id, flash used, the text's claimed length, then `rest`.
Bytes VersionAnswer(std::uint32_t claimed, const std::string& rest) {
    Bytes data{0x40, 0x0A, 0x0B, 0x27, 0x30, 0xDA, 0x04, 0x00};
    for (int i = 0; i < 4; ++i) {
        data.push_back(static_cast<std::uint8_t>(claimed >> (8 * i)));
    }
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
}

struct VersionCase {
    const char* name;
    Bytes version;
    const char* logged;
};

class Pm3VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Pm3VersionTest, CapabilityQueryLogsWhatTheAnswerHolds) {
    Harness harness([version = GetParam().version](std::span<const std::uint8_t> request) {
        pm3::FrameParser parser(pm3::Direction::Command);
        for (const auto byte : request) {
            parser.Feed(byte);
        }
        const auto& packet = parser.packet();
        switch (packet.command) {
            case pm3::kCmdPing:
                return std::vector<Chunk>{
                    {milliseconds(0), pm3::EncodeAnswer(pm3::kCmdPing, 0, -1, packet.data)}};
            case pm3::kCmdVersion:
                return std::vector<Chunk>{
                    {milliseconds(0), pm3::EncodeAnswer(pm3::kCmdVersion, 0, -1, version)}};
            default:
                return std::vector<Chunk>{};
        }
    });
    device::Proxmark3Backend backend(0);
    // The version names the build; whether it can be read does not decide the query.
    EXPECT_EQ(harness.Run(backend, protocol::kQueryCommand), protocol::kStatusOk) << harness.Log();
    EXPECT_NE(harness.Log().find(GetParam().logged), std::string::npos) << harness.Log();
    EXPECT_TRUE(harness.GuardsIntact());
}

const std::string kTwoLines("  Bootrom.... b1 x\n  OS......... o1 y\n", 38);

INSTANTIATE_TEST_SUITE_P(
    Table, Pm3VersionTest,
    ::testing::Values(
        VersionCase{"BothLinesWithFlashSize",
                    VersionAnswer(39, kTwoLines + std::string("\0\0\0\x08\0", 5)),
                    "Proxmark3 firmware: bootrom b1 x; OS o1 y"},
        VersionCase{"FirmwareBeforeTheFlashSize", VersionAnswer(39, kTwoLines + '\0'),
                    "Proxmark3 firmware: bootrom b1 x; OS o1 y"},
        VersionCase{"NoBootromLine", VersionAnswer(20, std::string("  OS......... o1 y\n\0", 20)),
                    "Proxmark3 firmware: bootrom (none); OS o1 y"},
        VersionCase{"ShorterThanItsHeader", Bytes{0x40, 0x0A, 0x0B, 0x27, 0, 0, 0, 0},
                    "not understood: the version answer is shorter than its 12-byte header (8 "
                    "bytes)"},
        VersionCase{"TextClaimsMoreThanCame", VersionAnswer(0xFFFFFFFF, kTwoLines + '\0'),
                    "not understood: the version text claims 4294967295 bytes where 39 came"},
        VersionCase{"TextOfNoLength", VersionAnswer(0, kTwoLines + '\0'),
                    "not understood: the version text claims 0 bytes"},
        VersionCase{"TextWithoutItsEnd", VersionAnswer(38, kTwoLines),
                    "not understood: the version text has no end within its length"}),
    [](const auto& row) { return row.param.name; });

// ---- Leftovers of an answer given up on --------------------------------------------------------

TEST(Leftovers, BytesTrickledPastTheDrainAreSkippedAndTheNextExchangeSucceeds) {
    // The first answer is broken at its second byte (no frame is that long), and its rest
    // trickles on at 50 ms a byte: longer than the drain before the next request waits, so its
    // last bytes arrive just before the next answer.
    const Bytes card{0x01, 0x02, 0x03, 0x04, 0xD2};
    int request = 0;
    Harness harness([&](std::span<const std::uint8_t>) {
        std::vector<Chunk> chunks;
        if (request++ == 0) {
            chunks.push_back({milliseconds(0), Bytes{protocol::kAnswerMarker, 0xFF}});
            for (std::uint8_t byte = 0x30; byte < 0x38; ++byte) {
                chunks.push_back({milliseconds(50), Bytes{byte}});
            }
        } else {
            chunks.push_back(
                {milliseconds(0), protocol::EncodeFrame(protocol::kAnswerMarker, 0, card)});
        }
        return chunks;
    });
    device::NativeBackend backend;
    EXPECT_EQ(harness.Run(backend, kEmRead), protocol::kResultUnparsable);
    EXPECT_EQ(harness.Run(backend, kEmRead), 0) << harness.Log();
    EXPECT_EQ(Bytes(harness.answer().begin(), harness.answer().end()), card);
    EXPECT_NE(harness.Log().find("that came before the answer"), std::string::npos)
        << harness.Log();
}

TEST(Leftovers, BytesNobodyAskedForAfterASoundAnswerAreSkipped) {
    // After an answer that came whole and alone nothing is drained before the next request, so
    // that an idle poll costs no look at the line; bytes the device sends unasked in between must
    // not spoil the next answer, in a write as in a poll.
    const Bytes card{0x01, 0x02, 0x03, 0x04, 0xD2};
    int request = 0;
    Harness harness([&](std::span<const std::uint8_t>) {
        std::vector<Chunk> chunks{
            {milliseconds(0), protocol::EncodeFrame(protocol::kAnswerMarker, 0, card)}};
        if (request++ == 0) {
            chunks.push_back({milliseconds(20), Bytes{0x00, 0x17}});
        }
        return chunks;
    });
    device::NativeBackend backend;
    EXPECT_EQ(harness.Run(backend, kEmRead), 0);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(harness.Run(backend, kEmRead), 0) << harness.Log();
    EXPECT_EQ(Bytes(harness.answer().begin(), harness.answer().end()), card);
    EXPECT_NE(harness.Log().find("skipped 2 byte(s)"), std::string::npos) << harness.Log();
    EXPECT_EQ(harness.Run(backend, kEmRead), 0) << harness.Log();
}

// ---- Random frames ------------------------------------------------------------------------------

// Frames of every kind a device of the family may send, sound or spoilt, in any order.
class FrameSource : public testing::RandomBytes {
  public:
    using RandomBytes::RandomBytes;

    // A number a device might lie with: small, at a limit, or near 2^64.
    std::uint64_t Number() {
        switch (Pick(5)) {
            case 0:
                return Pick(600);
            case 1:
                return kEmSamples - Pick(600);
            case 2:
                return kMax64 - Pick(1024);
            case 3:
                return 512;
            default:
                return Any();
        }
    }
    Bytes Pm3Frame() {
        static constexpr std::array<std::uint16_t, 6> kCommands{pm3::kCmdAck,
                                                                pm3::kCmdDebugPrintString,
                                                                pm3::kCmdLfAcquireRawAdc,
                                                                pm3::kCmdDownloadedBigBuf,
                                                                pm3::kCmdPing,
                                                                pm3::kCmdVersion};
        const auto command = kCommands[Pick(kCommands.size())];
        const auto data = Take(Pick(3) == 0 ? 512 : Pick(40));
        switch (Pick(3)) {
            case 0:
                return Spoil(
                    pm3::EncodeAnswer(command, static_cast<std::int8_t>(Pick(256)), -1, data,
                                      Pick(2) ? pm3::Checksum::Crc : pm3::Checksum::Placeholder));
            case 1:
                return Spoil(pm3::EncodeMixedAnswer(command, pm3::kReasonUnknown,
                                                    {Number(), Number(), Number()}, data));
            default:
                return Spoil(pm3::EncodeOldFrame(command, {Number(), Number(), Number()}, data));
        }
    }

    Bytes ChameleonFrame() {
        static constexpr std::array<std::uint16_t, 6> kCommands{1000, 1001, 1002, 1035, 3000, 3002};
        const auto status = static_cast<std::uint16_t>(Pick(2) ? 0x40 + Pick(48) : Pick(65536));
        return Spoil(cu::Encode(kCommands[Pick(kCommands.size())], status,
                                Take(Pick(4) == 0 ? Pick(600) : Pick(20))));
    }

    Bytes NativeFrame() {
        return Spoil(protocol::EncodeFrame(protocol::kAnswerMarker,
                                           static_cast<std::uint8_t>(Pick(256)),
                                           Take(Pick(protocol::kMaxData + 1))));
    }
};

struct FuzzCase {
    const char* name;
    std::function<std::unique_ptr<device::Backend>()> make;
    Bytes (FrameSource::*frame)();
    std::vector<std::uint8_t> commands;  // the program's requests tried
    int rounds;
};

class RandomFramesTest : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(RandomFramesTest, EveryExchangeEndsBoundedWithinTheCallersBuffer) {
    const auto& row = GetParam();
    FrameSource source(20261216);
    Harness harness([&](std::span<const std::uint8_t>) {
        std::vector<Chunk> chunks;
        const auto count = source.Pick(6);
        for (std::uint64_t i = 0; i < count; ++i) {
            chunks.push_back({milliseconds(source.Pick(3)), (source.*row.frame)()});
        }
        if (source.Pick(4) == 0) {
            chunks.push_back({milliseconds(0), source.Take(source.Pick(64))});
        }
        return chunks;
    });
    auto backend = row.make();
    const auto& timing = harness.timing();
    // The longest exchange of any backend: a read of the widest download, with room for the
    // few device commands around it.
    const auto bound = milliseconds(6 * (timing.writeMs + timing.totalMs + timing.nextCharMs) +
                                    700 + 40 * 8 * timing.frameMs);
    for (int round = 0; round < row.rounds; ++round) {
        const auto command = row.commands[static_cast<std::size_t>(round) % row.commands.size()];
        const Bytes data = (command & 0x0F) == 1   ? Bytes{0x60}
                           : (command & 0x0F) == 2 ? Bytes(7, 0)
                                                   : Bytes{};
        const auto result = harness.Run(*backend, command, data);
        ASSERT_LE(harness.took(), bound + kSlack) << "round " << round;
        ASSERT_TRUE(harness.GuardsIntact()) << "round " << round;
        if (result == 0) {
            ASSERT_GE(harness.length(), 0);
            ASSERT_LE(harness.length(), 40);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RandomFramesTest,
    ::testing::Values(
        FuzzCase{"Proxmark3",
                 [] { return std::make_unique<device::Proxmark3Backend>(0x51243648); },
                 &FrameSource::Pm3Frame,
                 {0x10, 0x20, 0x30, 0x00, 0x11, 0x12},
                 40},
        FuzzCase{"Chameleon",
                 [] { return std::make_unique<device::ChameleonBackend>(0x51243648); },
                 &FrameSource::ChameleonFrame,
                 {0x00, 0x10, 0x20, 0x11, 0x12, 0x22},
                 60},
        FuzzCase{"Native",
                 [] { return std::make_unique<device::NativeBackend>(); },
                 &FrameSource::NativeFrame,
                 {0x00, 0x10, 0x20, 0x30, 0x11, 0x12},
                 80}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora
