// The device library driving the Chameleon Ultra as the virtual reader-writer emulates it, over a
// real pseudo-terminal, and the emulation itself held to frames worked by hand from the device's
// published frame layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "Encodings.h"
#include "ForeignTerminal.h"
#include "HexBytes.h"
#include "PortLock.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using protocol::hex::Hex;
using sim::ChameleonFirmware;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;
using Release = ChameleonFirmware::Release;

constexpr std::uint32_t kReaderPassword = 0x51243648;
constexpr int kTotalTimeoutMs = 300;

class ChameleonExchangeTest : public ::testing::Test {
  protected:
    ChameleonExchangeTest()
        : sim_(ports_.path(), 1, SimFixture::Speaks::Chameleon),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [] {
                  ReaderSettings settings;
                  settings.device = ReaderKind::Chameleon;
                  settings.password = kReaderPassword;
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

    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    TempDir ports_;
    SimFixture sim_;
    Device device_;
};

TEST_F(ChameleonExchangeTest, CapabilityAnswerNamesTheDeviceAndOffersWhatItCanVerify) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    ASSERT_EQ(answer.data.size(), protocol::kQueryAnswerLength);
    EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + 15), "CHAMELEON ULTRA");
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset],
              protocol::kCapabilityEmMarine | protocol::kCapabilityHid)
        << "no Motorola: the device cannot read PSK cards";
    EXPECT_TRUE(sim_.chameleon().InReaderMode());
    const auto log = Log();
    EXPECT_NE(log.find("device: chameleon ([Reader] Device=chameleon)"), std::string::npos) << log;
    // Requests worked by hand: get version, capability list, reader mode.
    EXPECT_NE(log.find("11 EF 03 E8 00 00 00 00 15 00"), std::string::npos) << log;
    EXPECT_NE(log.find("11 EF 04 0B 00 00 00 00 F1 00"), std::string::npos) << log;
    EXPECT_NE(log.find("11 EF 03 E9 00 00 00 01 13 01 FF"), std::string::npos) << log;
    EXPECT_NE(log.find("writes with its T5577 block write"), std::string::npos) << log;
}

// What each release offers, by what its list names, and that its EM scan reads an EM card.
struct ReleaseRow {
    const char* name;
    Release release;
    std::uint8_t offered;
    std::uint8_t minor;  // of the app version
};

class ChameleonReleaseTest : public ChameleonExchangeTest,
                             public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(ChameleonReleaseTest, OffersWhatTheListNamesAndReadsEmCards) {
    sim_.chameleon().SetRelease(GetParam().release);
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], GetParam().offered);
    EXPECT_EQ(answer.data[protocol::kFirmwareOffset + 1], GetParam().minor);
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    const auto read = Run(0x10);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, Hex("01 02 03 04 D2"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonReleaseTest,
    ::testing::Values(ReleaseRow{"V2_2_0", Release::V2_2_0,
                                 protocol::kCapabilityEmMarine | protocol::kCapabilityHid, 2},
                      ReleaseRow{"V2_1_0", Release::V2_1_0,
                                 protocol::kCapabilityEmMarine | protocol::kCapabilityHid, 1},
                      ReleaseRow{"V2_0_0", Release::V2_0_0, protocol::kCapabilityEmMarine, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Each format on each chip through the raw block write, then read back as the program's step 3.
struct IssueRow {
    Format format;
    Chip chip;
};

class ChameleonIssueTest : public ChameleonExchangeTest,
                           public ::testing::WithParamInterface<IssueRow> {};

TEST_P(ChameleonIssueTest, WritesDataBlocksFirstAndReadsTheCodeBack) {
    const auto [format, chip] = GetParam();
    const CardCode code = transponder::Representable(format, {0x05, 0x41, 0x76, 4321});
    sim_.reader().PutCard(transponder::MakeBlank(chip));
    ASSERT_EQ(Issue(format, code, Flag(chip)), protocol::kStatusWriteOk) << Log();
    std::vector<int> expected;
    for (std::size_t i = 1; i <= transponder::FrameBlocks(format, code).size(); ++i) {
        expected.push_back(static_cast<int>(i));
    }
    expected.push_back(0);
    EXPECT_EQ(sim_.chameleon().WrittenBlocks(), expected);
    const auto read = Run(Base(format));
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(format, code));
}

std::vector<IssueRow> AllIssues() {
    std::vector<IssueRow> rows;
    for (const auto format : {Format::EmMarine, Format::Hid26, Format::Hid34, Format::Hid37}) {
        for (const auto chip : transponder::kAllChips) {
            rows.push_back({format, chip});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryFormatOnEveryChip, ChameleonIssueTest,
                         ::testing::ValuesIn(AllIssues()), [](const auto& row) {
                             return std::string(transponder::FormatName(row.param.format)) + "On" +
                                    std::string(transponder::ChipName(row.param.chip));
                         });

TEST_F(ChameleonExchangeTest, ThirtySevenBitCardIsScannedAgainWithTheFormatHint) {
    const CardCode code{0x05, 0xAB, 0xCD, 4321};
    sim_.reader().PutCard(transponder::MakeProgrammed(Chip::T5557, Format::Hid37, code));
    const auto read = Run(0x20);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::Hid37, code));
    // 3002 with hint 0, then with hint 27 (H10304).
    const auto log = Log();
    EXPECT_NE(log.find("11 EF 0B BA 00 00 00 01 3A 00 00"), std::string::npos) << log;
    EXPECT_NE(log.find("11 EF 0B BA 00 00 00 01 3A 1B E5"), std::string::npos) << log;
}

TEST_F(ChameleonExchangeTest, PasswordBitWritesWithTheReadersPasswordAndKeepsItOutOfTheLog) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557, kReaderPassword));
    const CardCode code{0, 0, 200, 777};
    ASSERT_EQ(Issue(Format::EmMarine, code, Flag(Chip::T5557, true)), protocol::kStatusWriteOk);
    const auto card = sim_.reader().CardOnReader();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->InPasswordMode()) << "the card keeps its protection";
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, code));
    const auto log = Log();
    EXPECT_EQ(log.find("51 24 36 48"), std::string::npos) << log;
    // Block 1 of the frame, then use-password 01, the masked password and page 0.
    EXPECT_NE(log.find("11 EF 0B C8 00 00 00 0B 22 01"), std::string::npos) << log;
    EXPECT_NE(log.find(" 01 ** ** ** ** 00 "), std::string::npos) << log;
}

// The clone commands of a firmware without the block write: only what they can honour.
struct CloneRow {
    const char* name;
    Format format;
    Chip chip;
    std::optional<std::uint32_t> blankPassword;
    std::uint8_t flag;
    std::uint8_t result;
};

class ChameleonCloneTest : public ChameleonExchangeTest,
                           public ::testing::WithParamInterface<CloneRow> {};

TEST_P(ChameleonCloneTest, HonoursOrRefusesTheFlag) {
    const auto& row = GetParam();
    sim_.chameleon().SetRelease(Release::V2_1_0);
    sim_.reader().PutCard(transponder::MakeBlank(row.chip, row.blankPassword));
    const CardCode code = transponder::Representable(row.format, {0x03, 0x12, 0x34, 999});
    ASSERT_EQ(Issue(row.format, code, row.flag), row.result) << Log();
    const auto card = sim_.reader().CardOnReader();
    ASSERT_TRUE(card);
    const auto commands = sim_.chameleon().Commands();
    const bool cloned = std::find(commands.begin(), commands.end(), 3001) != commands.end() ||
                        std::find(commands.begin(), commands.end(), 3003) != commands.end();
    if (row.result != protocol::kStatusWriteOk) {
        EXPECT_FALSE(cloned) << "refused before anything went to the card";
        EXPECT_EQ(card->Block(1), 0u);
        return;
    }
    EXPECT_TRUE(cloned);
    // What the clone leaves: password mode, with [Reader] Password as the key.
    EXPECT_TRUE(card->InPasswordMode());
    EXPECT_EQ(card->Block(transponder::Transponder::kPasswordBlock), kReaderPassword);
    const auto read = Run(Base(row.format));
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(row.format, code));
    EXPECT_EQ(Log().find("51 24 36 48"), std::string::npos) << "keys masked";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonCloneTest,
    ::testing::Values(CloneRow{"EmOnProtectedT5557", Format::EmMarine, Chip::T5557, kReaderPassword,
                               Flag(Chip::T5557, true), protocol::kStatusWriteOk},
                      CloneRow{"Hid26OnPlainT5551TakesThePassword", Format::Hid26, Chip::T5551,
                               std::nullopt, Flag(Chip::T5551, true), protocol::kStatusWriteOk},
                      CloneRow{"Hid37OnT5557", Format::Hid37, Chip::T5557, std::nullopt,
                               Flag(Chip::T5557, true), protocol::kStatusWriteOk},
                      CloneRow{"NoPasswordFlagIsRefused", Format::EmMarine, Chip::T5557,
                               std::nullopt, Flag(Chip::T5557), protocol::kNackParameters},
                      CloneRow{"Q5IsRefused", Format::Hid34, Chip::Q5, std::nullopt,
                               Flag(Chip::Q5, true), protocol::kNackParameters},
                      CloneRow{"T5554IsRefused", Format::EmMarine, Chip::T5554, std::nullopt,
                               Flag(Chip::T5554, true), protocol::kNackParameters},
                      CloneRow{"LockIsRefused", Format::EmMarine, Chip::T5557, std::nullopt,
                               Flag(Chip::T5557, true, true), protocol::kNackParameters}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChameleonExchangeTest, LockBitIsRefusedWithTheBlockWriteToo) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    EXPECT_EQ(Issue(Format::EmMarine, {0, 0, 1, 2}, Flag(Chip::T5557, false, true)),
              protocol::kNackParameters);
    EXPECT_TRUE(sim_.chameleon().WrittenBlocks().empty());
    EXPECT_NE(Log().find("nor its clone commands can set a lock bit"), std::string::npos) << Log();
}

// What goes wrong on the way, and the result code the program gets for it.
struct FaultRow {
    const char* name;
    std::function<void(SimFixture&)> arrange;
    std::uint8_t command;
    std::uint8_t result;
};

class ChameleonFaultTest : public ChameleonExchangeTest,
                           public ::testing::WithParamInterface<FaultRow> {};

TEST_P(ChameleonFaultTest, GivesAResultTheProgramKnowsInBoundedTime) {
    const auto& row = GetParam();
    sim_.reader().PutCard(transponder::MakeCoded(Format::Hid26, {0, 0, 118, 1603}));
    row.arrange(sim_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(row.command).result, row.result) << Log();
    // Setting the device up takes six exchanges; a scan may take its 500 ms search twice.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

std::function<void(SimFixture&)> WithFault(ChameleonFirmware::Fault fault) {
    return [fault](SimFixture& sim) { sim.chameleon().SetFault(fault); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonFaultTest,
    ::testing::Values(
        FaultRow{"ReadsTheCard", [](SimFixture&) {}, 0x20, protocol::kStatusOk},
        FaultRow{"NoCardIsNack6", [](SimFixture& s) { s.reader().RemoveCard(); }, 0x20,
                 protocol::kNackNoCard},
        FaultRow{"CardOfAnotherFamilyIsNack6", [](SimFixture&) {}, 0x10, protocol::kNackNoCard},
        FaultRow{"MotorolaIsNotOffered", [](SimFixture&) {}, 0x30, protocol::kNackCommand},
        FaultRow{"SilenceIs255", WithFault(ChameleonFirmware::Fault::Silence), 0x20,
                 protocol::kResultNoAnswer},
        FaultRow{"BadStartIs249", WithFault(ChameleonFirmware::Fault::BadSof), 0x20,
                 protocol::kResultUnparsable},
        FaultRow{"BadLrcIs248", WithFault(ChameleonFirmware::Fault::BadLrc), 0x20,
                 protocol::kResultBadChecksum},
        FaultRow{"AnswerForAnotherCommandIs249", WithFault(ChameleonFirmware::Fault::OtherCommand),
                 0x20, protocol::kResultUnparsable},
        FaultRow{"FirmwareWithoutTheCommandIsNack2",
                 WithFault(ChameleonFirmware::Fault::LacksCommand), 0x20, protocol::kNackCommand},
        FaultRow{"EmulatorModeIsSwitchedBackAndRead", WithFault(ChameleonFirmware::Fault::Emulator),
                 0x20, protocol::kStatusOk},
        FaultRow{"DeviceThatStaysAnEmulatorIsNack5",
                 WithFault(ChameleonFirmware::Fault::NoReaderMode), 0x20, protocol::kNackHardware},
        FaultRow{"UnpluggedIsAPortFailure", [](SimFixture& s) { s.Stop(); }, 0x20,
                 protocol::kResultOpenFailed},
        FaultRow{"CommandWithoutMeaningIsNack2", [](SimFixture&) {}, 0x44, protocol::kNackCommand}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChameleonExchangeTest, UnpluggedMidAnswerIsAReadFailureUntilItIsBack) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    ASSERT_EQ(Run(0x10).result, protocol::kStatusOk) << Log();
    sim_.chameleon().SetFault(ChameleonFirmware::Fault::Unplug);
    EXPECT_EQ(Run(0x10).result, protocol::kResultReadError) << Log();
    EXPECT_EQ(Run(0x10).result, protocol::kResultOpenFailed) << "the link is gone";
    sim_.Stop();
    sim_.Start();
    // Back on the line, as a freshly plugged device in emulator mode: set up again and read.
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234})) << Log();
}

TEST_F(ChameleonExchangeTest, DeviceThatFailedToSwitchIsAskedAgain) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    sim_.chameleon().SetFault(ChameleonFirmware::Fault::NoReaderMode);
    EXPECT_EQ(Run(0x10).result, protocol::kNackHardware);
    EXPECT_EQ(Run(0x10).result, protocol::kNackHardware) << "not a family the list lacks";
    sim_.chameleon().SetFault(ChameleonFirmware::Fault::None);
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234}));
}

TEST_F(ChameleonExchangeTest, LineIsDrainedAfterABadFrame) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    ASSERT_EQ(Run(0x10).result, protocol::kStatusOk);
    sim_.chameleon().SetFault(ChameleonFirmware::Fault::BadSof);
    EXPECT_EQ(Run(0x10).result, protocol::kResultUnparsable);
    sim_.chameleon().SetFault(ChameleonFirmware::Fault::None);
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234}));
    // The spoilt frame's bytes were not taken for the next answer: skipped where they came or
    // dropped before the next request.
    const bool notTaken =
        Log().find("skipped") != std::string::npos || Log().find("dropped") != std::string::npos;
    EXPECT_TRUE(notTaken) << Log();
}

// The emulation on its own line, held to frames worked by hand from the published layout
// (LRC = 0x100 - byte sum): what a host tool that knows nothing of this program would send.
class ChameleonLineTest : public ::testing::Test {
  protected:
    ChameleonLineTest() : sim_(ports_.path(), 1, SimFixture::Speaks::Chameleon) {
        fd_ = ::open(sim_.server().SlavePath().c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(fd_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd_, TCSANOW, &raw);
    }
    ~ChameleonLineTest() override { ::close(fd_); }

    // Whatever comes back within `ms` of quiet.
    std::vector<std::uint8_t> Ask(const std::vector<std::uint8_t>& request, int ms = 800) {
        [[maybe_unused]] const auto written = ::write(fd_, request.data(), request.size());
        std::vector<std::uint8_t> answer;
        pollfd in{fd_, POLLIN, 0};
        while (::poll(&in, 1, ms) > 0) {
            std::array<std::uint8_t, 256> buffer{};
            const auto got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            answer.insert(answer.end(), buffer.begin(), buffer.begin() + got);
            ms = 100;
        }
        return answer;
    }

    TempDir ports_;
    SimFixture sim_;
    int fd_ = -1;
};

// Each release's answers, worked by hand from the release's source.
struct LineRow {
    const char* name;
    Release release;
    const char* version;  // the answer to GET_APP_VERSION
    const char* emScan;   // the answer to the EM scan of ID 01 02 03 04 D2
};

class ChameleonReleaseLineTest : public ChameleonLineTest,
                                 public ::testing::WithParamInterface<LineRow> {};

TEST_P(ChameleonReleaseLineTest, AnswersHandWorkedFrames) {
    const auto& row = GetParam();
    sim_.chameleon().SetRelease(row.release);
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 0x04D2}));
    EXPECT_EQ(Ask(Hex("11 EF 03 E8 00 00 00 00 15 00")), Hex(row.version));
    // A card command in the emulator mode the device starts in: DEVICE_MODE_ERROR 66.
    EXPECT_EQ(Ask(Hex("11 EF 0B B8 00 00 00 00 3D 00")), Hex("11 EF 0B B8 00 66 00 00 D7 00"));
    // A command the firmware does not have: INVALID_CMD 67.
    EXPECT_EQ(Ask(Hex("11 EF 12 34 00 00 00 00 BA 00")), Hex("11 EF 12 34 00 67 00 00 53 00"));
    // A frame with a bad head LRC is dropped without an answer.
    EXPECT_TRUE(Ask(Hex("11 EF 03 E9 00 00 00 01 14 01 FF"), 300).empty());
    // Reader mode, then the EM scan, LF_TAG_OK 40.
    EXPECT_EQ(Ask(Hex("11 EF 03 E9 00 00 00 01 13 01 FF")), Hex("11 EF 03 E9 00 68 00 00 AC 00"));
    EXPECT_EQ(Ask(Hex("11 EF 0B B8 00 00 00 00 3D 00")), Hex(row.emScan));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonReleaseLineTest,
    ::testing::Values(
        // Tag type 0067 (EM410X_64) before the ID from v2.1.0.
        LineRow{"V2_2_0", Release::V2_2_0, "11 EF 03 E8 00 68 00 02 AB 02 02 FC",
                "11 EF 0B B8 00 40 00 07 F6 00 67 01 02 03 04 D2 BD"},
        LineRow{"V2_1_0", Release::V2_1_0, "11 EF 03 E8 00 68 00 02 AB 02 01 FD",
                "11 EF 0B B8 00 40 00 07 F6 00 67 01 02 03 04 D2 BD"},
        // The bare ID in v2.0.0.
        LineRow{"V2_0_0", Release::V2_0_0, "11 EF 03 E8 00 68 00 02 AB 02 00 FE",
                "11 EF 0B B8 00 40 00 05 F8 01 02 03 04 D2 24"}),
    [](const auto& row) { return std::string(row.param.name); });

// The library against a device that is not our emulation: an older firmware with only the EM
// commands and the clone, played from frames worked by hand. Each request must come exactly as
// written here, or the device stops answering.
class ScriptedDevice {
  public:
    using Script = std::vector<std::pair<const char*, const char*>>;

    ScriptedDevice(const std::filesystem::path& link, Script script)
        : served_(protocol::PortLockFile(link), line_.path()) {
        std::filesystem::create_symlink(line_.path(), link);
        termios raw{};
        ::tcgetattr(line_.master(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(line_.master(), TCSANOW, &raw);
        thread_ = std::thread([this, script = std::move(script)] { Play(script); });
    }
    ~ScriptedDevice() { thread_.join(); }

    // The first request that differed from the script, or empty.
    std::string Unexpected() const { return unexpected_; }

  private:
    void Play(const Script& script) {
        for (const auto& [request, answer] : script) {
            const auto expected = Hex(request);
            std::vector<std::uint8_t> got;
            pollfd in{line_.master(), POLLIN, 0};
            while (got.size() < expected.size() && ::poll(&in, 1, 2000) > 0) {
                std::uint8_t byte = 0;
                if (::read(line_.master(), &byte, 1) == 1) {
                    got.push_back(byte);
                }
            }
            if (got != expected) {
                unexpected_ = std::string("expected ") + request;
                return;
            }
            const auto bytes = Hex(answer);
            [[maybe_unused]] const auto written =
                ::write(line_.master(), bytes.data(), bytes.size());
        }
    }

    testing::ForeignTerminal line_;
    protocol::PortLockHolder served_;
    std::string unexpected_;
    std::thread thread_;
};

TEST(ChameleonScriptedTest, OlderFirmwareWithEmAndCloneOnly) {
    TempDir ports;
    const ScriptedDevice::Script setUp{
        // Version 2.0; no git version (INVALID_CMD); model Ultra.
        {"11 EF 03 E8 00 00 00 00 15 00", "11 EF 03 E8 00 68 00 02 AB 02 00 FE"},
        {"11 EF 03 F9 00 00 00 00 04 00", "11 EF 03 F9 00 67 00 00 9D 00"},
        {"11 EF 04 09 00 00 00 00 F3 00", "11 EF 04 09 00 68 00 01 8A 00 00"},
        // The list: 1000, 1001, 1002, 3000, 3001.
        {"11 EF 04 0B 00 00 00 00 F1 00",
         "11 EF 04 0B 00 68 00 0A 7F 03 E8 03 E9 03 EA 0B B8 0B B9 B5"},
        {"11 EF 03 E9 00 00 00 01 13 01 FF", "11 EF 03 E9 00 68 00 00 AC 00"},
        {"11 EF 03 EA 00 00 00 00 13 00", "11 EF 03 EA 00 68 00 01 AA 01 FF"},
        // The EM scan: the bare 5 ID bytes of older firmware.
        {"11 EF 0B B8 00 00 00 00 3D 00", "11 EF 0B B8 00 40 00 05 F8 01 02 03 04 D2 24"},
        // Step 1 checks the mode; step 2 is the clone: ID 00 00 01 00 05, then [Reader]
        // Password as the new password and as the one old password tried.
        {"11 EF 03 EA 00 00 00 00 13 00", "11 EF 03 EA 00 68 00 01 AA 01 FF"},
        {"11 EF 0B B9 00 00 00 0D 2F 00 00 01 00 05 51 24 36 48 51 24 36 48 14",
         "11 EF 0B B9 00 40 00 00 FC 00"}};
    ScriptedDevice scripted(ports / "COM1", setUp);
    Device device(
        ports.path(), [] { return std::vector<std::string>{}; }, {},
        [] {
            ReaderSettings settings;
            settings.device = ReaderKind::Chameleon;
            settings.password = kReaderPassword;
            return settings;
        });
    device.SetPortParams({sizeof(TPortParams), 1, {}, 115200, 500, kTotalTimeoutMs, 100});
    device.SetLogParams(MakeLogParams(ports / "velmora.log"));

    const auto query = testing::Run(device, protocol::kQueryCommand);
    ASSERT_EQ(query.result, protocol::kStatusOk) << scripted.Unexpected();
    EXPECT_EQ(query.data[protocol::kCapabilityOffset], protocol::kCapabilityEmMarine)
        << "HID is not listed";
    EXPECT_EQ(query.data[protocol::kFirmwareOffset], 2);
    const auto read = testing::Run(device, 0x10);
    ASSERT_EQ(read.result, protocol::kStatusOk) << scripted.Unexpected();
    EXPECT_EQ(read.data, Hex("01 02 03 04 D2"));
    EXPECT_EQ(testing::Run(device, 0x20).result, protocol::kNackCommand) << "nothing is sent";
    const auto flag = Flag(Chip::T5557, true);
    EXPECT_EQ(testing::Run(device, 0x11, {flag}).result, protocol::kStatusWriteOk)
        << scripted.Unexpected();
    EXPECT_EQ(testing::Run(device, 0x12, Payload(Format::EmMarine, {0, 0, 1, 5}, flag)).result,
              protocol::kStatusWriteOk)
        << scripted.Unexpected() << testing::ReadText(ports / "velmora.log");
    EXPECT_EQ(scripted.Unexpected(), "");
}

TEST(ChameleonScriptedTest, FirmwareWithoutACapabilityListIsOfferedNothing) {
    TempDir ports;
    ScriptedDevice scripted(
        ports / "COM1", {{"11 EF 03 E8 00 00 00 00 15 00", "11 EF 03 E8 00 68 00 02 AB 01 00 FF"},
                         {"11 EF 03 F9 00 00 00 00 04 00", "11 EF 03 F9 00 67 00 00 9D 00"},
                         {"11 EF 04 09 00 00 00 00 F3 00", "11 EF 04 09 00 68 00 01 8A 00 00"},
                         // No list: INVALID_CMD.
                         {"11 EF 04 0B 00 00 00 00 F1 00", "11 EF 04 0B 00 67 00 00 8A 00"}});
    Device device(
        ports.path(), [] { return std::vector<std::string>{}; }, {},
        [] {
            ReaderSettings settings;
            settings.device = ReaderKind::Chameleon;
            return settings;
        });
    device.SetPortParams({sizeof(TPortParams), 1, {}, 115200, 500, kTotalTimeoutMs, 100});
    device.SetLogParams(MakeLogParams(ports / "velmora.log"));
    const auto query = testing::Run(device, protocol::kQueryCommand);
    ASSERT_EQ(query.result, protocol::kStatusOk) << scripted.Unexpected();
    EXPECT_EQ(query.data[protocol::kCapabilityOffset], 0);
    EXPECT_EQ(testing::Run(device, 0x10).result, protocol::kNackCommand) << "nothing is sent";
    const auto log = testing::ReadText(ports / "velmora.log");
    EXPECT_NE(log.find("update the firmware"), std::string::npos) << log;
    EXPECT_EQ(scripted.Unexpected(), "");
}

}  // namespace
}  // namespace velmora
