// The device library driving the USB HID desk writer through its feature-report seam, with the
// writer's emulation behind it: the markers it finds, each error code the writer answers, the
// T5577 that reads again only after a reset, the EM4305 blank, a writer unplugged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "EmulatedHid.h"
#include "IdrwHidPacket.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "TempDir.h"
#include "Transponder.h"

namespace velmora {
namespace {

using device::Device;
using sim::IdrwHidFirmware;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;
using Fault = IdrwHidFirmware::Fault;
using Markers = protocol::idrwhid::Markers;

const std::uint8_t kBase = Base(Format::EmMarine);
const CardCode kCode{0x0F, 0x00, 0x21, 0xBC9B};

class IdrwHidFixture : public ::testing::Test {
  protected:
    explicit IdrwHidFixture(Markers markers)
        : firmware_(reader_, markers),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [this] { return settings_; }, testing::EmulationOpener(firmware_, plugged_)) {
        settings_.device = ReaderKind::Idrw;
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 300, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }
    std::uint8_t Issue(const CardCode& code, std::uint8_t flag = Flag(Chip::T5557)) {
        if (const auto result = Run(kBase + 1, {flag}).result; result != protocol::kStatusWriteOk) {
            return result;
        }
        return Run(kBase + 2, Payload(Format::EmMarine, code, flag)).result;
    }
    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    ReaderSettings settings_;
    TempDir ports_;
    bool plugged_ = true;
    sim::VirtualReader reader_;
    IdrwHidFirmware firmware_;
    Device device_;
};

class IdrwHidExchangeTest : public IdrwHidFixture, public ::testing::WithParamInterface<Markers> {
  protected:
    IdrwHidExchangeTest() : IdrwHidFixture(GetParam()) {}
};

TEST_P(IdrwHidExchangeTest, FindsTheMarkersTheWriterTakesAndSaysWhich) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + 8), "IDRW HID");
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], protocol::kCapabilityEmMarine);
    const auto log = Log();
    const std::string markers = protocol::idrwhid::MarkersName(GetParam());
    EXPECT_NE(log.find("it takes packets in " + markers + " and answers in 0x02 ... 0x03"),
              std::string::npos)
        << log;
    // The vendor's markers are tried first.
    EXPECT_EQ(log.find("no answer to packets in 0x02 ... 0x03") != std::string::npos,
              GetParam() == Markers::Pyrfidhid)
        << log;
}

TEST_P(IdrwHidExchangeTest, AT5577IsUnlockedWrittenResetAndReadsBack) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    reader_.PutCard(transponder::MakeBlank(Chip::T5557));
    ASSERT_EQ(Issue(kCode), protocol::kStatusWriteOk) << Log();
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, kCode));
    namespace hid = protocol::idrwhid;
    const auto commands = firmware_.Commands();
    const std::vector<std::array<std::uint8_t, 2>> expected{{hid::kCmdGetSnr, 0},
                                                            {hid::kCmdBuzzer, hid::kUnlockT5577},
                                                            {hid::kCmdWrite, 0x00},
                                                            {hid::kCmdBuzzer, hid::kResetCycle},
                                                            {hid::kCmdGetSnr, 0}};
    EXPECT_EQ(std::vector(commands.end() - 5, commands.end()), expected);
}

TEST_P(IdrwHidExchangeTest, AnEm4305BlankIsWrittenAsOne) {
    settings_.blank = BlankChip::Em4305;
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    firmware_.PutEm4305Blank();
    EXPECT_EQ(Run(kBase).result, protocol::kNackNoCard) << Log();
    ASSERT_EQ(Issue(kCode), protocol::kStatusWriteOk) << Log();
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, kCode));
    const auto commands = firmware_.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        std::array<std::uint8_t, 2>{protocol::idrwhid::kCmdBuzzer,
                                                    protocol::idrwhid::kUnlockEm4305}),
              commands.end());
}

// The setting names a T5577 but an EM4305 lies there: the writer will not take the write.
TEST_P(IdrwHidExchangeTest, ABlankOtherThanTheSettingNamesRefusesTheWrite) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    firmware_.PutEm4305Blank();
    EXPECT_EQ(Issue(kCode), protocol::kNackHardware) << Log();
    EXPECT_NE(Log().find("the HID writer's write failed: set failed"), std::string::npos) << Log();
}

TEST_P(IdrwHidExchangeTest, AWriterUnpluggedFailsOnceInTheLogAndIsFoundAgain) {
    plugged_ = false;
    EXPECT_EQ(Run(protocol::kQueryCommand).result, protocol::kResultOpenFailed);
    EXPECT_EQ(Run(kBase).result, protocol::kResultOpenFailed);
    const auto log = Log();
    const auto first = log.find("no HID writer plugged in");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("no HID writer plugged in", first + 1), std::string::npos) << log;
    plugged_ = true;
    EXPECT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
}

INSTANTIATE_TEST_SUITE_P(Markers, IdrwHidExchangeTest,
                         ::testing::Values(Markers::Vendor, Markers::Pyrfidhid),
                         [](const auto& row) {
                             return std::string(row.param == Markers::Vendor ? "Vendor"
                                                                             : "Pyrfidhid");
                         });

// Each error the writer answers, and what the program is told.
struct FaultRow {
    const char* name;
    Fault fault;
    std::uint8_t read;
    std::uint8_t write;  // write step 2
    const char* logged;
};

// The vendor's markers: the fault rows do not depend on them.
class IdrwHidFaultTest : public IdrwHidFixture, public ::testing::WithParamInterface<FaultRow> {
  protected:
    IdrwHidFaultTest() : IdrwHidFixture(Markers::Vendor) {}
};

TEST_P(IdrwHidFaultTest, EachErrorCodeComesBackAsItsResult) {
    const auto& row = GetParam();
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    reader_.PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 4}));
    firmware_.SetFault(row.fault);
    EXPECT_EQ(Run(kBase).result, row.read) << Log();
    const auto flag = Flag(Chip::T5557);
    EXPECT_EQ(Run(kBase + 2, Payload(Format::EmMarine, kCode, flag)).result, row.write) << Log();
    if (row.logged != nullptr) {
        EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
    }
    firmware_.SetFault(Fault::None);
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{1, 2, 3, 0, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdrwHidFaultTest,
    ::testing::Values(FaultRow{"NoCard", Fault::NoCard, protocol::kNackNoCard,
                               protocol::kNackNoCard, "card not found"},
                      FaultRow{"CardData", Fault::CardData, protocol::kNackChecksum,
                               protocol::kNackChecksum, "card data error"},
                      FaultRow{"SetFailed", Fault::SetFailed, protocol::kStatusOk,
                               protocol::kNackHardware, "set failed"},
                      FaultRow{"Timeout", Fault::Timeout, protocol::kResultNoAnswer,
                               protocol::kResultNoAnswer, "communication timeout"},
                      FaultRow{"KeepOld", Fault::KeepOld, protocol::kStatusOk,
                               protocol::kStatusWriteOk, nullptr},
                      FaultRow{"Silence", Fault::Silence, protocol::kResultNoAnswer,
                               protocol::kResultNoAnswer, "an empty report"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora
