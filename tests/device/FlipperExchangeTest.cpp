// The device library driving the Flipper Zero as the virtual reader-writer emulates it, over a
// real pseudo-terminal: what goes to the device's command line for each of the program's
// requests, what comes of the card, and the result code for each way it goes wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ChipConfig.h"
#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "Encodings.h"
#include "ExchangeTiming.h"
#include "FlipperBackend.h"
#include "HexBytes.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using protocol::hex::Hex;
using sim::FlipperFirmware;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;
using Fault = FlipperFirmware::Fault;
using Release = FlipperFirmware::Release;
using Clock = std::chrono::steady_clock;

constexpr int kTotalTimeoutMs = 300;

class FlipperExchangeTest : public ::testing::Test {
  protected:
    FlipperExchangeTest()
        : sim_(ports_.path(), 1, SimFixture::Speaks::Flipper),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [] {
                  ReaderSettings settings;
                  settings.device = ReaderKind::Flipper;
                  return settings;
              }) {
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 115200, 500, kTotalTimeoutMs, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }

    // Both write steps, as the program takes them.
    std::uint8_t Issue(Format format, const CardCode& code, std::uint8_t flag) {
        const auto base = Base(format);
        if (const auto result = Run(base + 1, {flag}).result; result != protocol::kStatusWriteOk) {
            return result;
        }
        return Run(base + 2, Payload(format, code, flag)).result;
    }

    bool Wrote() {
        const auto lines = sim_.flipper().CommandLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("rfid write"); });
    }

    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    TempDir ports_;
    SimFixture sim_;
    Device device_;
};

TEST_F(FlipperExchangeTest, CapabilityAnswerNamesTheDeviceAndOffersEveryFamily) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    ASSERT_EQ(answer.data.size(), protocol::kQueryAnswerLength);
    EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + 12), "FLIPPER ZERO");
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], protocol::kAllCapabilities);
    EXPECT_EQ(answer.data[protocol::kFirmwareOffset], 1);
    EXPECT_EQ(answer.data[protocol::kFirmwareOffset + 1], 3);
    EXPECT_EQ(answer.data[protocol::kFirmwareOffset + 2], 4);
    const auto log = Log();
    EXPECT_NE(log.find("device: flipper ([Reader] Device=flipper)"), std::string::npos) << log;
    EXPECT_NE(log.find("Flipper Zero firmware: release 1.3.4 (00000000 built on 01-04-2025)"),
              std::string::npos)
        << log;
    // The probe for the rfid command: "rfid" and the Enter key.
    EXPECT_NE(log.find("72 66 69 64 0D"), std::string::npos) << log;
}

// Each release, and what it reads.
struct ReleaseRow {
    const char* name;
    Release release;
    std::uint8_t minor;
};

class FlipperReleaseExchangeTest : public FlipperExchangeTest,
                                   public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(FlipperReleaseExchangeTest, OffersEveryFamilyAndReadsEachFormat) {
    sim_.flipper().SetRelease(GetParam().release);
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], protocol::kAllCapabilities);
    EXPECT_EQ(answer.data[protocol::kFirmwareOffset + 1], GetParam().minor);
    for (const auto format : transponder::kAllFormats) {
        const CardCode code = transponder::Representable(format, {0x05, 0x01, 0x76, 4321});
        sim_.reader().PutCard(transponder::MakeCoded(format, code));
        const auto read = Run(Base(format));
        ASSERT_EQ(read.result, protocol::kStatusOk) << transponder::FormatName(format) << Log();
        EXPECT_EQ(read.data, protocol::ReadAnswerData(format, code));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FlipperReleaseExchangeTest,
                         ::testing::Values(ReleaseRow{"V1_3", Release::V1_3, 3},
                                           ReleaseRow{"V1_2", Release::V1_2, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// Each format on each chip the device's block 0 suits, then read back as the program's step 3.
struct IssueRow {
    Format format;
    Chip chip;
};

class FlipperIssueTest : public FlipperExchangeTest,
                         public ::testing::WithParamInterface<IssueRow> {};

TEST_P(FlipperIssueTest, WritesTheRecordAndTheCardCarriesTheProgramsOwnFrame) {
    const auto [format, chip] = GetParam();
    const CardCode code = transponder::Representable(format, {0x05, 0x01, 0x76, 4321});
    sim_.reader().PutCard(transponder::MakeBlank(chip));
    ASSERT_EQ(Issue(format, code, Flag(chip)), protocol::kStatusWriteOk) << Log();
    const auto card = sim_.reader().CardOnReader();
    ASSERT_TRUE(card);
    const auto family = transponder::FamilyOf(format);
    EXPECT_EQ(card->Block(0),
              *transponder::PackConfig(Chip::T5557, transponder::FamilyConfig(family)));
    const auto frame = transponder::FrameBlocks(format, code);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        EXPECT_EQ(card->Block(static_cast<int>(i + 1)), frame[i]) << "block " << i + 1;
    }
    const auto read = Run(Base(format));
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(format, code));
}

std::vector<IssueRow> AllIssues() {
    std::vector<IssueRow> rows;
    for (const auto format : transponder::kAllFormats) {
        for (const auto chip : {Chip::T5557, Chip::T5551}) {
            rows.push_back({format, chip});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryFormatOnBothChips, FlipperIssueTest, ::testing::ValuesIn(AllIssues()),
                         [](const auto& row) {
                             return std::string(transponder::FormatName(row.param.format)) + "On" +
                                    std::string(transponder::ChipName(row.param.chip));
                         });

TEST_F(FlipperExchangeTest, WriteCommandCarriesTheRecordAsWorkedByHand) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    ASSERT_EQ(Issue(Format::Motorola, {0, 0x01, 0xB5, 72}, Flag(Chip::T5557)),
              protocol::kStatusWriteOk)
        << Log();
    const auto lines = sim_.flipper().CommandLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rfid write Indala26 C6118188"), lines.end());
    EXPECT_EQ(sim_.reader().CardOnReader()->Block(2), 0xE308C0C1u) << "the public card's frame";
}

// What the card flag asks that the device cannot do is refused before anything is sent.
struct FlagRow {
    const char* name;
    std::uint8_t flag;
    const char* why;
};

class FlipperFlagTest : public FlipperExchangeTest,
                        public ::testing::WithParamInterface<FlagRow> {};

TEST_P(FlipperFlagTest, IsRefusedAtBothStepsWithItsReason) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    const auto flag = GetParam().flag;
    EXPECT_EQ(Run(0x11, {flag}).result, protocol::kNackParameters);
    EXPECT_EQ(Run(0x12, Payload(Format::EmMarine, {0, 0, 1, 2}, flag)).result,
              protocol::kNackParameters);
    EXPECT_FALSE(Wrote());
    EXPECT_EQ(sim_.reader().CardOnReader()->Block(1), 0u);
    const auto log = Log();
    EXPECT_NE(log.find(std::string(GetParam().why)), std::string::npos) << log;
    EXPECT_NE(log.find("; nothing was sent"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperFlagTest,
    ::testing::Values(FlagRow{"Lock", Flag(Chip::T5557, false, true), "sets no lock bit"},
                      FlagRow{"Password", Flag(Chip::T5557, true), "writes without one"},
                      FlagRow{"Q5", Flag(Chip::Q5), "which a Q5 does not read"},
                      FlagRow{"T5554", Flag(Chip::T5554), "which a T5554 does not read"},
                      FlagRow{"NoChip", 0xE0, "names no chip"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlipperExchangeTest, MotorolaFacilityAbove511IsRefusedBeforeAnythingIsSent) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    EXPECT_EQ(Issue(Format::Motorola, {0, 0x02, 0x00, 7}, Flag(Chip::T5557)),
              protocol::kNackParameters);
    EXPECT_FALSE(Wrote());
    EXPECT_NE(Log().find("facility 512 does not fit the Flipper Zero's Indala26 record"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Issue(Format::Motorola, {0, 0x01, 0xFF, 7}, Flag(Chip::T5557)),
              protocol::kStatusWriteOk)
        << Log();
}

// What goes wrong on the way, and the result code the program gets for it, in bounded time.
struct FaultRow {
    const char* name;
    std::function<void(SimFixture&)> arrange;
    std::uint8_t command;
    std::uint8_t result;
};

class FlipperFaultTest : public FlipperExchangeTest,
                         public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FlipperFaultTest, GivesAResultTheProgramKnowsInBoundedTime) {
    const auto& row = GetParam();
    sim_.reader().PutCard(transponder::MakeCoded(Format::Hid26, {0, 0, 118, 1603}));
    row.arrange(sim_);
    const auto start = Clock::now();
    EXPECT_EQ(Run(row.command).result, row.result) << Log();
    // The banner and the probe, a read window and its Ctrl+C.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

std::function<void(SimFixture&)> WithFault(Fault fault, Release release = Release::V1_3) {
    return [fault, release](SimFixture& sim) {
        sim.flipper().SetRelease(release);
        sim.flipper().SetFault(fault);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipperFaultTest,
    ::testing::Values(
        FaultRow{"ReadsTheCard", [](SimFixture&) {}, 0x20, protocol::kStatusOk},
        FaultRow{"NoCardIsNack6", [](SimFixture& s) { s.reader().RemoveCard(); }, 0x20,
                 protocol::kNackNoCard},
        FaultRow{"CardOfAnotherFamilyIsNack6", [](SimFixture&) {}, 0x10, protocol::kNackNoCard},
        FaultRow{"NoPskCardIsNack6", [](SimFixture&) {}, 0x30, protocol::kNackNoCard},
        FaultRow{"NoSdCardIsNack2", WithFault(Fault::NoSdCard), 0x20, protocol::kNackCommand},
        FaultRow{"NoSdCardMeansNothingTo12", WithFault(Fault::NoSdCard, Release::V1_2), 0x20,
                 protocol::kStatusOk},
        FaultRow{"ApplicationOpenIsNack4", WithFault(Fault::ApplicationOpen), 0x20,
                 protocol::kNackResources},
        FaultRow{"ApplicationOpenOn12IsNack4", WithFault(Fault::ApplicationOpen, Release::V1_2),
                 0x20, protocol::kNackResources},
        FaultRow{"NoBannerIs255", WithFault(Fault::NoBanner), 0x20, protocol::kResultNoAnswer},
        FaultRow{"EchoGarbageIs249", WithFault(Fault::EchoGarbage), 0x20,
                 protocol::kResultUnparsable},
        FaultRow{"UnpluggedMidCommandIsAReadFailure", WithFault(Fault::Unplug), 0x20,
                 protocol::kResultReadError},
        FaultRow{"GoneIsAPortFailure", [](SimFixture& s) { s.Stop(); }, 0x20,
                 protocol::kResultOpenFailed},
        FaultRow{"CommandWithoutMeaningIsNack2", [](SimFixture&) {}, 0x44, protocol::kNackCommand}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlipperExchangeTest, ReadOfAnotherFamilySaysWhatTheCardIs) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    EXPECT_EQ(Run(0x20).result, protocol::kNackNoCard);
    EXPECT_NE(Log().find("reads as EM4100 01020304D2, a EmMarine card"), std::string::npos)
        << Log();
}

TEST_F(FlipperExchangeTest, CardThatCannotBeWrittenIsNack5AndTheCommandIsStopped) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    EXPECT_EQ(Issue(Format::EmMarine, {0, 0, 7, 7}, Flag(Chip::T5557)), protocol::kNackHardware);
    const auto log = Log();
    EXPECT_NE(log.find("this card cannot be written"), std::string::npos) << log;
    // The device is back at its prompt: the next read goes through.
    EXPECT_EQ(Run(0x10).data, Hex("01 02 03 04 D2")) << log;
}

TEST_F(FlipperExchangeTest, WriteWithoutACardIsStoppedAtItsDeadline) {
    sim_.reader().RemoveCard();
    const auto start = Clock::now();
    EXPECT_EQ(Issue(Format::Hid26, {0, 0, 7, 7}, Flag(Chip::T5557)), protocol::kNackNoCard);
    // Two whole tries of the device's write: 2 x 2750 ms, and the line.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(7));
    EXPECT_NE(Log().find("no card took the write"), std::string::npos) << Log();
    sim_.reader().PutCard(transponder::MakeCoded(Format::Hid26, {0, 0, 118, 1603}));
    EXPECT_EQ(Run(0x20).result, protocol::kStatusOk) << "stopped, and the line is usable";
}

// An EM4305 blank: the device writes EM-Marine onto it as well, and the read-back proves it; HID
// and Motorola it never writes there, and the read-back proves that too.
TEST_F(FlipperExchangeTest, EmMarineOnAnEm4305BlankIsWrittenAndReadBack) {
    sim_.flipper().PutEm4305Blank();
    const CardCode code{0x01, 0x02, 0x03, 0x04D2};
    ASSERT_EQ(Issue(Format::EmMarine, code, Flag(Chip::T5557)), protocol::kStatusWriteOk) << Log();
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, code));
}

TEST_F(FlipperExchangeTest, HidOnAnEm4305BlankIsNotWritten) {
    sim_.flipper().PutEm4305Blank();
    EXPECT_EQ(Issue(Format::Hid26, {0, 0, 7, 7}, Flag(Chip::T5557)), protocol::kNackNoCard);
    EXPECT_EQ(Run(0x20).result, protocol::kNackNoCard);
}

TEST_F(FlipperExchangeTest, AfterASpoiltEchoTheShellIsAskedForAPromptAgain) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    ASSERT_EQ(Run(0x10).result, protocol::kStatusOk) << Log();
    sim_.flipper().SetFault(Fault::EchoGarbage);
    EXPECT_EQ(Run(0x10).result, protocol::kResultUnparsable);
    sim_.flipper().SetFault(Fault::None);
    EXPECT_EQ(Run(0x10).data, Hex("01 02 03 04 D2")) << Log();
}

TEST_F(FlipperExchangeTest, UnpluggedIsAReadFailureUntilItIsBack) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    ASSERT_EQ(Run(0x10).result, protocol::kStatusOk) << Log();
    sim_.flipper().SetFault(Fault::Unplug);
    EXPECT_EQ(Run(0x10).result, protocol::kResultReadError) << Log();
    EXPECT_EQ(Run(0x10).result, protocol::kResultOpenFailed) << "the link is gone";
    sim_.Stop();
    sim_.Start();
    // Back on the line: a new session with its banner.
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234})) << Log();
}

TEST_F(FlipperExchangeTest, NeverSendsALineOfSpaces) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk);
    ASSERT_EQ(Issue(Format::Hid34, {0, 0x12, 0x34, 999}, Flag(Chip::T5557)),
              protocol::kStatusWriteOk);
    ASSERT_EQ(Run(0x20).result, protocol::kStatusOk);
    // The 1.3 shell leaves its cursor past the end after a line of spaces; the library's lines
    // are its commands, step 1's rfid without arguments among them.
    const auto lines = sim_.flipper().CommandLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rfid"), lines.end()) << "step 1's probe";
    for (const auto& line : lines) {
        EXPECT_TRUE(line.empty() || (line.front() != ' ' && line.back() != ' ')) << line;
    }
}

// The backend on its own line, for what the device library does not pass through its four
// functions: why a request was refused, and what the last read found.
TEST(FlipperBackendTest, KeepsTheRefusalReasonAndTheLastRecord) {
    TempDir ports;
    SimFixture sim(ports.path(), 1, SimFixture::Speaks::Flipper);
    sim.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    auto link = device::OpenSerialLink(sim.server().SlavePath(), 115200);
    std::string note;
    const auto timing = device::ExchangeTiming::For(
        {sizeof(TPortParams), 1, {}, 115200, 500, kTotalTimeoutMs, 100}, {}, note);
    device::ExchangeLog log;
    const device::BackendContext context{*link, timing, log};
    device::FlipperBackend backend;
    std::array<std::uint8_t, 8> response{};
    std::int32_t length = 0;

    EXPECT_EQ(backend.Exchange(context, 0x11, std::vector<std::uint8_t>{Flag(Chip::Q5)}, 8, &length,
                               response.data()),
              protocol::kNackParameters);
    EXPECT_EQ(backend.LastRefusal(), LURENTA232_REFUSAL_CHIP);
    // Known without a line: what the device refuses to write is the same at every release.
    device::FlipperBackend fresh;
    EXPECT_EQ(fresh.CheckRequest(0x11, std::vector<std::uint8_t>{Flag(Chip::Q5)}),
              protocol::kNackParameters);
    EXPECT_EQ(fresh.LastRefusal(), LURENTA232_REFUSAL_CHIP);

    backend.ForgetRefusal();
    EXPECT_EQ(backend.Exchange(context, 0x20, {}, 8, &length, response.data()),
              protocol::kNackNoCard);
    EXPECT_EQ(backend.LastRefusal(), LURENTA232_REFUSAL_NONE) << "no card is no refusal";
    ASSERT_TRUE(backend.LastRecord());
    EXPECT_EQ(*backend.LastRecord(), (protocol::flipper::Record{"EM4100", Hex("01020304D2")}));
    EXPECT_EQ(backend.Firmware(), "release 1.3.4 (00000000 built on 01-04-2025)");
}

}  // namespace
}  // namespace velmora
