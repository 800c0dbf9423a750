// The device library driving the Proxmark3 as the virtual reader-writer emulates it, over a real
// pseudo-terminal: the frames of the open firmware, the card model on the reader.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "Encodings.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using sim::Proxmark3Firmware;
using testing::Base;
using testing::Flag;
using testing::Payload;
using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Chip;
using transponder::Format;

// Sends whole commands to a Device and checks the result code, the returned data, the log and what
// happened on the emulated reader. The fixture ties the parts together through one temporary
// directory, which both the emulation and the device are given as the place of the ports and which
// also holds the log. A test first puts a card on the reader or sets a fault, then calls Run,
// because the card and the fault must be in place when the exchange starts. Command bytes come in
// groups per format: the base reads, base + 1 and base + 2 are the two write steps, so EmMarine
// uses 0x10, 0x11 and 0x12.
constexpr std::uint32_t kReaderPassword = 0x51243648;

class Proxmark3ExchangeTest : public ::testing::Test {
  protected:
    Proxmark3ExchangeTest()
        : sim_(ports_.path(), 1, SimFixture::Speaks::Proxmark3),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [] {
                  // The device gets its settings from this callback, so the reader kind and the
                  // password come from here and not from a settings file on the machine running
                  // the tests.
                  ReaderSettings settings;
                  settings.device = ReaderKind::Proxmark3;
                  settings.password = kReaderPassword;
                  return settings;
              }) {
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 500, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }

    // Reads the file anew on each call, so a failure message shows the log as it stands at that
    // moment. Tests that search it several times keep one copy.
    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    TempDir ports_;
    SimFixture sim_;
    Device device_;
};

TEST_F(Proxmark3ExchangeTest, CapabilityAnswerNamesTheDeviceAndOffersEveryFamily) {
    const auto answer = Run(protocol::kQueryCommand);
    ASSERT_EQ(answer.result, protocol::kStatusOk) << Log();
    ASSERT_EQ(answer.data.size(), protocol::kQueryAnswerLength);
    // The name is compared over exactly 9 characters, the length of PROXMARK3; what follows it in
    // the answer is not checked here, apart from the capability byte.
    EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + 9), "PROXMARK3");
    EXPECT_EQ(answer.data[protocol::kCapabilityOffset], protocol::kAllCapabilities);
    const auto log = Log();
    EXPECT_NE(log.find("device: proxmark3 ([Reader] Device=proxmark3)"), std::string::npos) << log;
    // The logged bytes are the start of a command frame: 50 4D 33 61 is the magic, 04 80 the
    // little-endian word 0x8004, which is a length of 4 with the ng bit set, and 09 01 the command
    // 0x0109.
    EXPECT_NE(log.find("> 50 4D 33 61 04 80 09 01"), std::string::npos) << "the ping\n" << log;
    EXPECT_NE(log.find("Proxmark3 firmware: bootrom velmora-sim emulation, no bootrom 3fa85175c; "
                       "OS velmora-sim emulation of Iceman/master/1c8c3b78 3fa85175c"),
              std::string::npos)
        << log;
}

// Each format on each chip: written through the device as the program's two write steps do,
// then read back as its step 3 and its polling do.
struct IssueRow {
    Format format;
    Chip chip;
};

class Proxmark3IssueTest : public Proxmark3ExchangeTest,
                           public ::testing::WithParamInterface<IssueRow> {};

// Runs the full cycle on a fresh blank: both write steps, the order of the block writes, then a
// read of the same card. The chip goes into the flag byte of both steps, so it must match the
// blank on the reader.
TEST_P(Proxmark3IssueTest, WritesDataBlocksFirstAndReadsTheCodeBack) {
    const auto [format, chip] = GetParam();
    // The same adjusted code is written and later expected. Comparing with the raw literal instead
    // would fail for a format that cannot carry all of its values.
    const CardCode code = transponder::Representable(format, {0x03, 0x41, 0x76, 4321});
    sim_.reader().PutCard(transponder::MakeBlank(chip));
    const auto base = Base(format);

    ASSERT_EQ(Run(base + 1, {Flag(chip)}).result, protocol::kStatusWriteOk) << Log();
    ASSERT_EQ(Run(base + 2, Payload(format, code, Flag(chip))).result, protocol::kStatusWriteOk)
        << Log();
    const auto blocks = transponder::FrameBlocks(format, code);
    std::vector<int> expectedOrder;
    // Block numbers start at 1 because block 0 holds the configuration on a T55xx chip. For two
    // data blocks the expected order is 1, 2, 0: the configuration comes last, so that it takes
    // effect only once the data is in place.
    for (std::size_t i = 1; i <= blocks.size(); ++i) {
        expectedOrder.push_back(static_cast<int>(i));
    }
    expectedOrder.push_back(0);
    // The whole list is compared, so a skipped, repeated or reordered block write fails the test
    // even if the card would still read back correctly.
    EXPECT_EQ(sim_.proxmark3().WrittenBlocks(), expectedOrder);

    const auto read = Run(base);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(format, code));
}

// Builds the cross product of formats and chips. A format or chip added to those lists is tested
// without a change here.
std::vector<IssueRow> AllIssues() {
    std::vector<IssueRow> rows;
    for (const auto format : transponder::kAllFormats) {
        for (const auto chip : transponder::kAllChips) {
            rows.push_back({format, chip});
        }
    }
    return rows;
}

// GoogleTest needs test names that are unique and made of letters, digits and underscores, so the
// format and chip names must keep to that as well.
INSTANTIATE_TEST_SUITE_P(EveryFormatOnEveryChip, Proxmark3IssueTest,
                         ::testing::ValuesIn(AllIssues()), [](const auto& row) {
                             return std::string(transponder::FormatName(row.param.format)) + "On" +
                                    std::string(transponder::ChipName(row.param.chip));
                         });

// EM4100-family cards come at RF/64, RF/32 and RF/16; one acquisition reads each.
TEST_F(Proxmark3ExchangeTest, EmCardsReadAtEveryDataRate) {
    for (const int rate : {64, 32, 16}) {
        const CardCode code{0x12, 0xED, 0x82, 0x5C29};
        // Each turn replaces the card while the same device stays in use, so a rate left over from
        // the previous card would show up as a failed read.
        sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, code, rate));
        const auto read = Run(0x10);
        ASSERT_EQ(read.result, protocol::kStatusOk) << "RF/" << rate << "\n" << Log();
        EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, code)) << "RF/" << rate;
    }
}

TEST_F(Proxmark3ExchangeTest, PasswordBitWritesWithTheReadersPassword) {
    // The blank is protected with the same password the fixture puts into the reader settings; the
    // two must agree for the writes to be accepted.
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557, kReaderPassword));
    const CardCode code{0, 0, 200, 777};
    const auto flag = Flag(Chip::T5557, true);
    ASSERT_EQ(Run(0x11, {flag}).result, protocol::kStatusWriteOk);
    ASSERT_EQ(Run(0x12, Payload(Format::EmMarine, code, flag)).result, protocol::kStatusWriteOk);
    const auto card = sim_.reader().CardOnReader();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->InPasswordMode()) << "the card keeps its protection";
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, code));
    // The password goes out little-endian in every block write, and never into the log.
    const auto log = Log();
    // 0x51243648 with its low byte first is 48 36 24 51, the form in which it would appear in a
    // logged frame.
    EXPECT_EQ(log.find("48 36 24 51"), std::string::npos) << log;
    // The masked bytes must be present too. Without this check the one above would also pass if
    // the block writes were not logged at all.
    EXPECT_NE(log.find(" ** ** ** ** "), std::string::npos) << log;
}

TEST_F(Proxmark3ExchangeTest, ProtectedBlankWrittenWithoutThePasswordDoesNotReadBack) {
    // The device cannot tell that the card dropped the blocks; the read-back (step 3) does.
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557, 0x11111111));
    // The flag has no password bit, so the writes go out without a password although the card
    // demands one.
    const auto flag = Flag(Chip::T5557);
    ASSERT_EQ(Run(0x11, {flag}).result, protocol::kStatusWriteOk);
    ASSERT_EQ(Run(0x12, Payload(Format::EmMarine, {0, 0, 1, 2}, flag)).result,
              protocol::kStatusWriteOk);
    // A card is still lying on the reader, but it carries no code that can be read, and that gives
    // the same result as an empty reader.
    EXPECT_EQ(Run(0x10).result, protocol::kNackNoCard);
}

TEST_F(Proxmark3ExchangeTest, LockBitIsRefusedBeforeAnythingIsWritten) {
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    // The third argument of Flag asks for the lock bit, the second for the password.
    const auto flag = Flag(Chip::T5557, false, true);
    EXPECT_EQ(Run(0x11, {flag}).result, protocol::kNackParameters);
    EXPECT_EQ(Run(0x12, Payload(Format::EmMarine, {0, 0, 1, 2}, flag)).result,
              protocol::kNackParameters);
    // Checks the emulation's side as well: a refusal that came only after a block had been sent
    // would return the same result code but leave an entry here.
    EXPECT_TRUE(sim_.proxmark3().WrittenBlocks().empty());
    EXPECT_NE(Log().find("cannot set a lock bit"), std::string::npos) << Log();
}

// What goes wrong on the way, and the result code the program gets for it.
struct FaultRow {
    const char* name;
    // Called once the HID card is on the reader, so it can remove that card, set a fault or stop
    // the emulation before the command is sent.
    std::function<void(SimFixture&)> arrange;
    std::uint8_t command;
    std::uint8_t result;
};

class Proxmark3FaultTest : public Proxmark3ExchangeTest,
                           public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Proxmark3FaultTest, GivesAResultTheProgramKnows) {
    const auto& row = GetParam();
    sim_.reader().PutCard(transponder::MakeCoded(Format::Hid26, {0, 0, 118, 1603}));
    row.arrange(sim_);
    // Only the result code is compared. The row ReadsTheCard, which changes nothing, shows that
    // the starting card does read, so the other results come from the row's own fault or command.
    EXPECT_EQ(Run(row.command).result, row.result) << Log();
}

// The fault is captured by value because the returned function is stored in the table and runs
// long after this call has ended.
std::function<void(SimFixture&)> WithFault(Proxmark3Firmware::Fault fault) {
    return [fault](SimFixture& sim) { sim.proxmark3().SetFault(fault); };
}

// Command 0x20 reads the HID card that the test puts down, while 0x10 looks for EmMarine and so
// finds no card. In the unplugged row the emulation stops before the first exchange, so the port
// cannot even be opened; the next test covers losing a port that was already in use.
INSTANTIATE_TEST_SUITE_P(
    Table, Proxmark3FaultTest,
    ::testing::Values(
        FaultRow{"ReadsTheCard", [](SimFixture&) {}, 0x20, protocol::kStatusOk},
        FaultRow{"NoCardIsNack6", [](SimFixture& s) { s.reader().RemoveCard(); }, 0x20,
                 protocol::kNackNoCard},
        FaultRow{"WeakCardIsNack6", [](SimFixture& s) { s.proxmark3().SetWeakCard(true); }, 0x20,
                 protocol::kNackNoCard},
        FaultRow{"CardOfAnotherFamilyIsNack6", [](SimFixture&) {}, 0x10, protocol::kNackNoCard},
        FaultRow{"SilenceIs255", WithFault(Proxmark3Firmware::Fault::Silence), 0x20,
                 protocol::kResultNoAnswer},
        FaultRow{"BadMagicIs249", WithFault(Proxmark3Firmware::Fault::BadMagic), 0x20,
                 protocol::kResultUnparsable},
        FaultRow{"BadCrcIs248", WithFault(Proxmark3Firmware::Fault::BadCrc), 0x20,
                 protocol::kResultBadChecksum},
        FaultRow{"AnswerForAnotherCommandIs249", WithFault(Proxmark3Firmware::Fault::OtherCommand),
                 0x20, protocol::kResultUnparsable},
        FaultRow{"FirmwareWithoutTheCommandIsNack2",
                 WithFault(Proxmark3Firmware::Fault::LacksCommand), 0x20, protocol::kNackCommand},
        FaultRow{"UnpluggedIsAPortFailure", [](SimFixture& s) { s.Stop(); }, 0x20,
                 protocol::kResultOpenFailed},
        FaultRow{"CommandWithoutMeaningIsNack2", [](SimFixture&) {}, 0x44, protocol::kNackCommand}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Proxmark3ExchangeTest, UnpluggedMidAnswerIsAReadFailureUntilItIsBack) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    // This read has to succeed first: it gets the link working, so that the next failure happens
    // during an answer and not while opening the port.
    ASSERT_EQ(Run(0x10).result, protocol::kStatusOk);
    sim_.proxmark3().SetFault(Proxmark3Firmware::Fault::Unplug);
    EXPECT_EQ(Run(0x10).result, protocol::kResultReadError) << Log();
    // The second failure has a different code: after the read error the device tries to open the
    // port again and finds it gone.
    EXPECT_EQ(Run(0x10).result, protocol::kResultOpenFailed) << "the link is gone";
    sim_.Stop();
    sim_.Start();
    // The same Device object reads again with no reset or new setup, so recovery needs nothing but
    // the port's return.
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234}));
}

TEST_F(Proxmark3ExchangeTest, DeviceComesBackAfterAFault) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    sim_.proxmark3().SetFault(Proxmark3Firmware::Fault::Silence);
    EXPECT_EQ(Run(0x10).result, protocol::kResultNoAnswer);
    // Here the port stays in place and only the answers stop, so the device must recover from a
    // timeout without the port going away and coming back.
    sim_.proxmark3().SetFault(Proxmark3Firmware::Fault::None);
    EXPECT_EQ(Run(0x10).data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234}));
}

// ---- At the firmware's own pace -----------------------------------------------------------------

// The emulation taking the time the firmware takes on the card (antenna settling, each block
// write's command and the field kept after it, every sample), the port with the program's default
// time-outs: what an operator's first card on a real device meets.
class Proxmark3AtFirmwareTimeTest : public ::testing::TestWithParam<Format> {
  protected:
    Proxmark3AtFirmwareTimeTest()
        : sim_(ports_.path(), 1, SimFixture::Speaks::Proxmark3, sim::TimingModel{false, true}),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [] {
                  ReaderSettings settings;
                  settings.device = ReaderKind::Proxmark3;
                  return settings;
              }) {
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 500, 500});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
    }

    testing::Exchange Run(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
        return testing::Run(device_, command, std::move(data));
    }
    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

    TempDir ports_;
    SimFixture sim_;
    Device device_;
};

TEST_P(Proxmark3AtFirmwareTimeTest, WritesAndReadsBackWithTheDefaultTimeOuts) {
    const auto format = GetParam();
    const CardCode code = transponder::Representable(format, {0x03, 0x41, 0x76, 4321});
    sim_.reader().PutCard(transponder::MakeBlank(Chip::T5557));
    const auto base = Base(format);
    const auto flag = Flag(Chip::T5557);
    EXPECT_EQ(Run(base).result, protocol::kNackNoCard) << "the read of the blank first\n" << Log();
    ASSERT_EQ(Run(base + 1, {flag}).result, protocol::kStatusWriteOk) << Log();
    ASSERT_EQ(Run(base + 2, Payload(format, code, flag)).result, protocol::kStatusWriteOk) << Log();
    const auto read = Run(base);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(format, code));
}

INSTANTIATE_TEST_SUITE_P(EachFamily, Proxmark3AtFirmwareTimeTest,
                         ::testing::Values(Format::EmMarine, Format::Hid26, Format::Motorola),
                         [](const auto& row) {
                             return std::string(transponder::FormatName(row.param));
                         });

// The first LF command after power-up loads the FPGA's LF image, announced by a request for
// 1.5 s more; a load longer than the time-out must still bring the answer.
TEST_F(Proxmark3AtFirmwareTimeTest, WaitsTheTimeTheFirmwareAsksForWhileItLoadsAnImage) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    sim_.proxmark3().SetImageLoadTime(std::chrono::milliseconds(800));
    const auto read = Run(0x10);
    ASSERT_EQ(read.result, protocol::kStatusOk) << Log();
    EXPECT_EQ(read.data, protocol::ReadAnswerData(Format::EmMarine, {1, 2, 3, 1234}));
    EXPECT_NE(Log().find("waiting 1500 ms more"), std::string::npos) << Log();
}

// The wait asked for is granted, not more: a load that outlasts it is a device that does not
// answer.
TEST_F(Proxmark3AtFirmwareTimeTest, GivesUpWhenTheLoadOutlastsTheWaitAskedFor) {
    sim_.reader().PutCard(transponder::MakeCoded(Format::EmMarine, {1, 2, 3, 1234}));
    // Beyond the time-out, the 1.5 s asked for and the acquisition together.
    sim_.proxmark3().SetImageLoadTime(std::chrono::milliseconds(2600));
    EXPECT_EQ(Run(0x10).result, protocol::kResultNoAnswer) << Log();
}

}  // namespace
}  // namespace velmora
