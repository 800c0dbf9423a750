// What every device behind the library must do, whichever protocol it speaks: one fixture takes
// the device as its parameter, and each case runs against every emulation over a real
// pseudo-terminal. A device's own file keeps only what is its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "EmulatedHid.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;

struct DeviceRow {
    const char* name;
    SimFixture::Speaks speaks;
    ReaderKind kind;
    std::string model;  // as the capability answer names it
    bool writesEm4305;  // lays EM-Marine onto an EM4305 blank
};

class EveryDeviceTest : public ::testing::TestWithParam<DeviceRow> {
  protected:
    EveryDeviceTest()
        : sim_(ports_.path(), 1, GetParam().speaks),
          hid_(sim_.reader()),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [this] {
                  ReaderSettings settings;
                  settings.device = GetParam().kind;
                  settings.blank = blank_;
                  return settings;
              },
              testing::EmulationOpener(hid_)) {
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 300, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }
    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    BlankChip blank_ = BlankChip::T5577;
    TempDir ports_;
    SimFixture sim_;
    // The HID writer is no terminal: its emulation stands behind the feature-report seam.
    sim::IdrwHidFirmware hid_;
    Device device_;
};

TEST_P(EveryDeviceTest, CapabilityAnswerNamesTheDeviceAndOffersEmMarine) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    ASSERT_EQ(answer.data.size(), protocol::kQueryAnswerLength);
    if (!GetParam().model.empty()) {
        EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + GetParam().model.size()),
                  GetParam().model);
    }
    EXPECT_NE(answer.data[protocol::kCapabilityOffset] & protocol::kCapabilityEmMarine, 0);
}

TEST_P(EveryDeviceTest, EmMarineOnABlankReadsBackAsWritten) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    const CardCode code{0xAA, 0x12, 0x0B, 0xAAAA};  // 0xAA as the desk writer escapes it
    const auto flag = Flag(Chip::T5557);
    const auto base = Base(Format::EmMarine);
    ASSERT_EQ(Run(base + 1, {flag}).result, protocol::kStatusWriteOk) << Log();
    ASSERT_EQ(Run(base + 2, Payload(Format::EmMarine, code, flag)).result, protocol::kStatusWriteOk)
        << Log();
    const auto read = Run(base);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, code));
}

TEST_P(EveryDeviceTest, AnEmptyFieldReadsAsNoCard) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().RemoveCard();
    EXPECT_EQ(Run(Base(Format::EmMarine)).result, protocol::kNackNoCard) << Log();
}

// A family the capability answer leaves out is refused with that reason, before any exchange.
TEST_P(EveryDeviceTest, AFamilyNotOfferedIsRefusedWithItsReason) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    const auto offered = answer.data[protocol::kCapabilityOffset];
    for (const auto format : {Format::Hid26, Format::Motorola}) {
        const auto command = Base(format);
        if ((offered &
             protocol::CapabilityBits(protocol::CommandsOf(transponder::FamilyOf(format)))) != 0) {
            continue;
        }
        EXPECT_EQ(device_.Check(command, 0, nullptr), protocol::kNackCommand);
        EXPECT_EQ(device_.LastRefusal(), LURENTA232_REFUSAL_FAMILY);
        const auto read = Run(command);
        EXPECT_EQ(read.result, protocol::kNackCommand);
        EXPECT_EQ(device_.LastRefusal(), LURENTA232_REFUSAL_FAMILY);
    }
}

// [Reader] Blank=EM4305 where the device writes only T55xx blocks: refused with its reason
// before anything is sent, at the check and at the exchange alike.
TEST_P(EveryDeviceTest, AnEm4305BlankIsRefusedWhereTheDeviceCannotWriteOne) {
    blank_ = BlankChip::Em4305;
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    const std::uint8_t flag = Flag(Chip::T5557);
    const auto base = Base(Format::EmMarine);
    const auto checked = device_.Check(base + 1, 1, &flag);
    if (GetParam().writesEm4305) {
        EXPECT_EQ(checked, 0);
        return;
    }
    EXPECT_EQ(checked, protocol::kNackParameters);
    EXPECT_EQ(device_.LastRefusal(), LURENTA232_REFUSAL_BLANK);
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    EXPECT_EQ(Run(base + 1, {flag}).result, protocol::kNackParameters);
    EXPECT_EQ(device_.LastRefusal(), LURENTA232_REFUSAL_BLANK);
    EXPECT_NE(Log().find("[Reader] Blank=EM4305"), std::string::npos) << Log();
    // Reads are the device's as ever.
    EXPECT_EQ(Run(base).result, protocol::kNackNoCard) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, EveryDeviceTest,
    ::testing::Values(
        DeviceRow{"Native", SimFixture::Speaks::Native, ReaderKind::Native, "", false},
        DeviceRow{"Proxmark3", SimFixture::Speaks::Proxmark3, ReaderKind::Proxmark3, "", false},
        DeviceRow{"Chameleon", SimFixture::Speaks::Chameleon, ReaderKind::Chameleon,
                  "CHAMELEON ULTRA", false},
        DeviceRow{"Flipper", SimFixture::Speaks::Flipper, ReaderKind::Flipper, "FLIPPER ZERO",
                  true},
        DeviceRow{"IdrwSerial", SimFixture::Speaks::IdrwSerial, ReaderKind::IdrwSerial,
                  "IDRW SERIAL", true},
        DeviceRow{"IdrwHid", SimFixture::Speaks::Native, ReaderKind::Idrw, "IDRW HID", true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora
