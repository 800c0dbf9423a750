// The device library driving the USB-serial desk writer as the virtual reader-writer emulates
// it: what it refuses before anything is sent, how each failure the writer states comes back, the
// EM4305 blank, and the frames on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using sim::IdrwSerialFirmware;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;
using Fault = IdrwSerialFirmware::Fault;

const std::uint8_t kBase = Base(Format::EmMarine);
const CardCode kCode{0x0F, 0x00, 0x21, 0xBC9B};

class IdrwSerialExchangeTest : public ::testing::Test {
  protected:
    IdrwSerialExchangeTest()
        : sim_(ports_.path(), 1, SimFixture::Speaks::IdrwSerial),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [this] { return settings_; }) {
        settings_.device = ReaderKind::IdrwSerial;
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 300, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }
    // Both write steps, as the program takes them: the first result that is not a success.
    std::uint8_t Issue(const CardCode& code, std::uint8_t flag) {
        if (const auto result = Run(kBase + 1, {flag}).result; result != protocol::kStatusWriteOk) {
            return result;
        }
        return Run(kBase + 2, Payload(Format::EmMarine, code, flag)).result;
    }
    bool SentWrite() const {
        const auto commands = sim_.idrwSerial().Commands();
        return std::any_of(commands.begin(), commands.end(), [](const auto& command) {
            return command[1] == 0x0C && command[0] != 1;
        });
    }
    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    ReaderSettings settings_;
    TempDir ports_;
    mutable SimFixture sim_;
    Device device_;
};

struct FlagRow {
    const char* name;
    std::uint8_t flag;
    BlankChip blank;
    std::uint8_t reason;  // LURENTA232_REFUSAL_NONE: written
};

class IdrwSerialFlagTest : public IdrwSerialExchangeTest,
                           public ::testing::WithParamInterface<FlagRow> {};

TEST_P(IdrwSerialFlagTest, AFlagItCannotHonourIsRefusedBeforeAnythingIsSent) {
    settings_.blank = GetParam().blank;
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    if (GetParam().blank == BlankChip::Em4305) {
        sim_.idrwSerial().PutEm4305Blank();
    }
    const auto flag = GetParam().flag;
    const auto step2 = Payload(Format::EmMarine, kCode, flag);
    const auto checked =
        device_.Check(kBase + 2, static_cast<std::int32_t>(step2.size()), step2.data());
    EXPECT_EQ(device_.LastRefusal(), GetParam().reason);
    if (GetParam().reason != LURENTA232_REFUSAL_NONE) {
        EXPECT_EQ(checked, protocol::kNackParameters);
        EXPECT_EQ(Issue(kCode, flag), protocol::kNackParameters);
        EXPECT_EQ(device_.LastRefusal(), GetParam().reason);
        EXPECT_FALSE(SentWrite());
        EXPECT_NE(Log().find("nothing was written"), std::string::npos) << Log();
        return;
    }
    EXPECT_EQ(checked, 0);
    ASSERT_EQ(Issue(kCode, flag), protocol::kStatusWriteOk) << Log();
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, kCode));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdrwSerialFlagTest,
    ::testing::Values(
        FlagRow{"T5557OnT5577", Flag(Chip::T5557), BlankChip::T5577, LURENTA232_REFUSAL_NONE},
        FlagRow{"Q5OnT5577", Flag(Chip::Q5), BlankChip::T5577, LURENTA232_REFUSAL_CHIP_5557},
        FlagRow{"T5551OnT5577", Flag(Chip::T5551), BlankChip::T5577, LURENTA232_REFUSAL_CHIP_5557},
        FlagRow{"T5554OnT5577", Flag(Chip::T5554), BlankChip::T5577, LURENTA232_REFUSAL_CHIP_5557},
        FlagRow{"Password", Flag(Chip::T5557, true), BlankChip::T5577, LURENTA232_REFUSAL_PASSWORD},
        FlagRow{"Lock", Flag(Chip::T5557, false, true), BlankChip::T5577, LURENTA232_REFUSAL_LOCK},
        FlagRow{"NoChip", 0x80, BlankChip::T5577, LURENTA232_REFUSAL_NO_CHIP},
        // On an EM4305 the flag's block 0 layout has nothing to describe.
        FlagRow{"T5554OnEm4305", Flag(Chip::T5554), BlankChip::Em4305, LURENTA232_REFUSAL_NONE},
        FlagRow{"PasswordOnEm4305", Flag(Chip::T5557, true), BlankChip::Em4305,
                LURENTA232_REFUSAL_PASSWORD},
        FlagRow{"LockOnEm4305", Flag(Chip::T5557, false, true), BlankChip::Em4305,
                LURENTA232_REFUSAL_LOCK}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IdrwSerialExchangeTest, OnlyEmMarineIsOfferedAndTheDeviceIsLogged) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], protocol::kCapabilityEmMarine);
    const auto log = Log();
    EXPECT_NE(log.find("device: idrw-serial ([Reader] Device=idrw-serial)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("serial writer: ID card reader & writer; blank T5577"), std::string::npos)
        << log;
    // The id request as the writer's own host tool sends it.
    EXPECT_NE(log.find("AA DD 00 03 01 02 03"), std::string::npos) << log;
}

// Each failure the writer states, and what the program is told.
struct FaultRow {
    const char* name;
    Fault fault;
    std::uint8_t read;   // result of the read
    std::uint8_t write;  // result of write step 2 (step 1 only beeps)
};

class IdrwSerialFaultTest : public IdrwSerialExchangeTest,
                            public ::testing::WithParamInterface<FaultRow> {};

TEST_P(IdrwSerialFaultTest, EachStatedFailureComesBackAsItsResult) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 4}));
    sim_.idrwSerial().SetFault(GetParam().fault);
    EXPECT_EQ(Run(kBase).result, GetParam().read) << Log();
    if (GetParam().fault != Fault::Silence) {
        EXPECT_EQ(Run(kBase + 1, {Flag(Chip::T5557)}).result, protocol::kStatusWriteOk) << Log();
    }
    EXPECT_EQ(Run(kBase + 2, Payload(Format::EmMarine, kCode, Flag(Chip::T5557))).result,
              GetParam().write)
        << Log();
    sim_.idrwSerial().SetFault(Fault::None);
    // The card keeps its old code whatever the write said.
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{1, 2, 3, 0, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdrwSerialFaultTest,
    ::testing::Values(
        FaultRow{"NoTag", Fault::NoTag, protocol::kNackNoCard, protocol::kNackNoCard},
        FaultRow{"Silence", Fault::Silence, protocol::kResultNoAnswer, protocol::kResultNoAnswer},
        FaultRow{"KeepOld", Fault::KeepOld, protocol::kStatusOk, protocol::kStatusWriteOk}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IdrwSerialExchangeTest, AnEm4305BlankTakesTheCodeWithTheSameCommands) {
    settings_.blank = BlankChip::Em4305;
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().RemoveCard();
    sim_.idrwSerial().PutEm4305Blank();
    EXPECT_EQ(Run(kBase).result, protocol::kNackNoCard) << Log();
    ASSERT_EQ(Issue(kCode, Flag(Chip::T5557)), protocol::kStatusWriteOk) << Log();
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, kCode));
    EXPECT_NE(Log().find("blank EM4305"), std::string::npos) << Log();
}

TEST_F(IdrwSerialExchangeTest, AWriteSendsBothWriteCommandsWithEachAaDoubled) {
    ASSERT_EQ(Run(protocol::kQueryCommand).result, protocol::kStatusOk) << Log();
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    const CardCode code{0xAA, 0x01, 0x02, 0x03AA};
    ASSERT_EQ(Issue(code, Flag(Chip::T5557)), protocol::kStatusWriteOk) << Log();
    const auto commands = sim_.idrwSerial().Commands();
    ASSERT_EQ(commands.size(), 4U);
    EXPECT_EQ(commands[1], (std::array<std::uint8_t, 2>{0x01, 0x03}));
    EXPECT_EQ(commands[2], (std::array<std::uint8_t, 2>{0x03, 0x0C}));
    EXPECT_EQ(commands[3], (std::array<std::uint8_t, 2>{0x02, 0x0C}));
    // 03 0C 00 AA 01 02 03 AA: each AA doubled, and the two cancel out of the check byte 0F.
    EXPECT_NE(Log().find("AA DD 00 09 03 0C 00 AA AA 01 02 03 AA AA 0F"), std::string::npos)
        << Log();
    const auto read = Run(kBase);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, code));
}

}  // namespace
}  // namespace velmora
