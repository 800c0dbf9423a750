#include "Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "ChameleonFirmware.h"
#include "ChameleonFrame.h"
#include "FileDescriptor.h"
#include "Frame.h"
#include "Pm3Frame.h"
#include "PortLock.h"
#include "Proxmark3Firmware.h"
#include "TempDir.h"

namespace velmora::sim {
namespace {

// The status byte and data of the answer frame a request gets.
struct Answer {
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> data;
    bool silent = false;
};

Answer Ask(VirtualReader& reader, std::uint8_t command, std::vector<std::uint8_t> data = {}) {
    const auto reply = reader.Handle(command, data);
    Answer answer;
    if (reply.bytes.empty()) {
        answer.silent = true;
        return answer;
    }
    protocol::FrameParser parser(protocol::kAnswerMarker);
    for (const auto byte : reply.bytes) {
        parser.Feed(byte);
    }
    if (parser.state() == protocol::FrameParser::State::Complete) {
        answer.status = parser.code();
        answer.data.assign(parser.data().begin(), parser.data().end());
    }
    return answer;
}

TEST(ConsoleTest, PutsCardsOnTheReaderAndTakesThemOff) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("card hid26 00007B 1");
    EXPECT_EQ(Ask(reader, 0x20).data, (std::vector<std::uint8_t>{26, 0, 0, 0x7B, 0, 1}));
    EXPECT_EQ(Ask(reader, 0x10).status, 6) << "an HID card does not read as EM-Marine";
    console.Execute("remove");
    EXPECT_EQ(Ask(reader, 0x20).status, 6);
    console.Execute("blank 5557");
    EXPECT_TRUE(reader.HasCard());
    EXPECT_NE(console.Execute("dump").find("B0"), std::string::npos);
}

TEST(ConsoleTest, BlankProgrammedThroughTheProtocolReadsBack) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("blank q5");
    const std::uint8_t flag = 0x00;  // Q5, no password, no lock
    EXPECT_EQ(Ask(reader, 0x11, {flag}).status, 0x55);
    EXPECT_EQ(Ask(reader, 0x12, {0x01, 0x02, 0x03, 0x04, 0xD2, flag}).status, 0x55);
    EXPECT_EQ(Ask(reader, 0x10).data, (std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04, 0xD2}));
}

TEST(ConsoleTest, PasswordProtectedBlankNeedsTheFlag) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("blank 5557 password 1234ABCD");
    console.Execute("password 1234ABCD");
    EXPECT_EQ(Ask(reader, 0x11, {0x60}).status, 7);
    EXPECT_EQ(Ask(reader, 0x11, {0x61}).status, 0x55);
}

TEST(ConsoleTest, FaultsSpoilAnswersUntilClearedOrOnce) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("card em 010203 1234");
    console.Execute("fault nack 5 once");
    EXPECT_EQ(Ask(reader, 0x10).status, 5);
    EXPECT_EQ(Ask(reader, 0x10).status, 0);
    console.Execute("fault silence");
    EXPECT_TRUE(Ask(reader, 0x10).silent);
    EXPECT_TRUE(Ask(reader, 0x10).silent);
    console.Execute("fault off");
    EXPECT_EQ(Ask(reader, 0x10).status, 0);
}

TEST(ConsoleTest, FaultAimedAtOneCommandSparesTheOthers) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("blank 5557");
    console.Execute("fault nack 4 on 12 once");
    EXPECT_EQ(Ask(reader, 0x11, {0x60}).status, 0x55) << "step 1 is not the aimed command";
    EXPECT_EQ(Ask(reader, 0x12, {1, 2, 3, 4, 5, 0x60}).status, 4);
    EXPECT_EQ(Ask(reader, 0x12, {1, 2, 3, 4, 5, 0x60}).status, 0x55) << "once means once";

    console.Execute("fault empty on 10");
    const auto empty = Ask(reader, 0x10);
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(empty.data.empty());
}

TEST(ConsoleTest, TrickleSpreadsAnIntactAnswerOverGaps) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("card em 010203 1234");
    EXPECT_EQ(console.Execute("fault trickle 20 once"), "fault set\n");
    const std::vector<std::uint8_t> code = {0x01, 0x02, 0x03, 0x04, 0xD2};
    const auto trickled = reader.Handle(0x10, {});
    EXPECT_EQ(trickled.byteGap, std::chrono::milliseconds(20));
    EXPECT_EQ(trickled.bytes, protocol::EncodeFrame(protocol::kAnswerMarker, 0, code))
        << "only the timing is spoiled, not the frame";
    EXPECT_EQ(reader.Handle(0x10, {}).byteGap, std::chrono::milliseconds(0)) << "once means once";
}

TEST(ConsoleTest, AfterWriteTakesTheCardOffOrSwapsIt) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("blank 5557");
    console.Execute("after-write remove");
    EXPECT_EQ(Ask(reader, 0x11, {0x60}).status, 0x55);
    EXPECT_TRUE(reader.HasCard()) << "step 1 is no write command";
    EXPECT_EQ(Ask(reader, 0x12, {1, 2, 3, 4, 5, 0x60}).status, 0x55);
    EXPECT_FALSE(reader.HasCard());

    console.Execute("blank 5557");
    console.Execute("after-write card hid26 00007B 1");
    EXPECT_EQ(Ask(reader, 0x22, {34, 0, 0x12, 0x34, 0, 1, 0x60}).status, 0x55);
    EXPECT_EQ(Ask(reader, 0x20).data, (std::vector<std::uint8_t>{26, 0, 0, 0x7B, 0, 1}));
    EXPECT_EQ(Ask(reader, 0x22, {34, 0, 0x12, 0x34, 0, 1, 0x60}).status, 5)
        << "the swap happens once; the factory-coded card refuses the next write";
}

TEST(ConsoleTest, CapabilitiesAndQuery) {
    VirtualReader reader;
    Console console(reader, nullptr);
    console.Execute("caps 0C");
    const auto answer = Ask(reader, 0x00);
    ASSERT_EQ(answer.data.size(), 40u);
    EXPECT_EQ(answer.data[36], 0x0C);
    EXPECT_EQ(Ask(reader, 0x10).status, 2) << "EM-Marine is not offered";
    EXPECT_EQ(Ask(reader, 0x00, {1}).status, 3);
}

TEST(ConsoleTest, RefusesMalformedCommands) {
    VirtualReader reader;
    Console console(reader, nullptr);
    for (const char* line :
         {"blank 9999", "card em 1000000 1", "card hid26 7B 70000", "caps 100", "fault nack",
          "fault slow", "fault trickle", "fault trickle -5", "fault empty on", "fault empty twice",
          "after-write card em", "timing fast", "frobnicate"}) {
        const auto output = console.Execute(line);
        EXPECT_TRUE(output.find("usage") != std::string::npos ||
                    output.find("which") != std::string::npos ||
                    output.find("unknown") != std::string::npos)
            << line << " -> " << output;
    }
    EXPECT_FALSE(reader.HasCard());
    EXPECT_EQ(reader.Capabilities(), VirtualReader::kAllFamilies);
}

// Every choice a device command's usage line offers is one the console takes.
TEST(ConsoleTest, DeviceCommandsTakeEveryChoiceTheirUsageNames) {
    VirtualReader reader;
    Proxmark3Firmware proxmark3(reader);
    ChameleonFirmware chameleon(reader);
    Console console(reader, nullptr, &proxmark3, &chameleon);
    for (const std::string command : {"pm3", "cu"}) {
        const auto usage = console.Execute(command + " frobnicate");
        ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
        // "usage: cu fault a|b|c, cu firmware x|y": each clause is a command, a word, choices.
        std::size_t choices = 0;
        std::istringstream clauses(usage.substr(7));
        for (std::string clause; std::getline(clauses, clause, ',');) {
            std::istringstream words(clause);
            std::string name, what, options;
            words >> name >> what >> options;
            ASSERT_EQ(name, command) << usage;
            std::istringstream each(options);
            for (std::string choice; std::getline(each, choice, '|');) {
                ++choices;
                const auto line = command + " " + what + " " + choice;
                EXPECT_EQ(console.Execute(line).find("usage"), std::string::npos) << line;
            }
        }
        EXPECT_GE(choices, 5u) << usage;
    }
}

TEST(ConsoleTest, ChameleonThatStaysAnEmulator) {
    VirtualReader reader;
    ChameleonFirmware chameleon(reader);
    Console console(reader, nullptr, nullptr, &chameleon);
    console.Execute("cu fault no-reader-mode");
    chameleon.Handle(
        {protocol::chameleon::kCmdChangeDeviceMode, 0, {protocol::chameleon::kModeReader}});
    EXPECT_FALSE(chameleon.InReaderMode());
    console.Execute("cu fault off");
    chameleon.Handle(
        {protocol::chameleon::kCmdChangeDeviceMode, 0, {protocol::chameleon::kModeReader}});
    EXPECT_TRUE(chameleon.InReaderMode());
}

// A device as the console's unplug leaves it and its "fault off" brings it back, over the line as
// a program sees it: the link under ports/, its lock, and the frames on the terminal.
struct UnplugRow {
    const char* name;
    std::string console;  // the console's word for the device
    std::vector<std::uint8_t> request;
    // Whether `bytes` hold the device's whole answer frame.
    std::function<bool(const std::vector<std::uint8_t>& bytes)> answered;
};

void PrintTo(const UnplugRow& row, std::ostream* out) {
    *out << row.name;
}

// Sends `request` through the link and reads until the answer frame is whole or the device hangs
// up (or a generous patience runs out). What was read comes back.
std::vector<std::uint8_t> Exchange(const std::filesystem::path& link,
                                   const std::vector<std::uint8_t>& request, const UnplugRow& row) {
    const FileDescriptor line(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.valid()) {
        ADD_FAILURE() << "cannot open " << link;
        return {};
    }
    termios settings{};
    ::tcgetattr(line.get(), &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(line.get(), TCSANOW, &settings);
    if (::write(line.get(), request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
        ADD_FAILURE() << "cannot write the request";
    }
    std::vector<std::uint8_t> bytes;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!row.answered(bytes) && std::chrono::steady_clock::now() < giveUp) {
        pollfd ready{line.get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t chunk[256];
        const auto got = ::read(line.get(), chunk, sizeof chunk);
        if (got <= 0) {
            break;  // hung up
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

class UnpluggedDevice : public ::testing::TestWithParam<UnplugRow> {};

TEST_P(UnpluggedDevice, IsBackOnANewTerminalOnceItsFaultsAreOff) {
    const auto& row = GetParam();
    testing::TempDir dir;
    const auto link = dir / "ports" / "COM1";
    VirtualReader reader;
    Proxmark3Firmware proxmark3(reader);
    ChameleonFirmware chameleon(reader);
    const bool pm3 = row.console == "pm3";
    PtyServer server(reader, TimingModel{}, link, pm3 ? &proxmark3 : nullptr,
                     pm3 ? nullptr : &chameleon);
    Console console(reader, &server, pm3 ? &proxmark3 : nullptr, pm3 ? nullptr : &chameleon);

    EXPECT_TRUE(row.answered(Exchange(link, row.request, row)));
    EXPECT_EQ(console.Execute(row.console + " fault off").find("plugged"), std::string::npos)
        << "a device on the line is not plugged in again";

    console.Execute(row.console + " fault unplug");
    EXPECT_FALSE(row.answered(Exchange(link, row.request, row))) << "cut off mid-answer";
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes with the device";

    const auto back = console.Execute(row.console + " fault off");
    EXPECT_NE(back.find("plugged in again on " + server.SlavePath()), std::string::npos) << back;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), server.SlavePath());
    const auto lock = protocol::ProbePortLock(protocol::PortLockFile(link));
    EXPECT_TRUE(lock.held);
    EXPECT_EQ(lock.terminal, server.SlavePath()) << "the lock names the terminal now served";
    EXPECT_TRUE(row.answered(Exchange(link, row.request, row)));
}

template <typename Parser, typename... Args>
std::function<bool(const std::vector<std::uint8_t>&)> WholeFrame(Args... args) {
    return [args...](const std::vector<std::uint8_t>& bytes) {
        Parser parser(args...);
        for (const auto byte : bytes) {
            if (parser.Feed(byte) == Parser::State::Complete) {
                return true;
            }
        }
        return false;
    };
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleTest, UnpluggedDevice,
    ::testing::Values(
        UnplugRow{"Proxmark3", "pm3",
                  protocol::pm3::EncodeCommand(protocol::pm3::kCmdPing,
                                               std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}),
                  WholeFrame<protocol::pm3::FrameParser>(protocol::pm3::Direction::Answer)},
        UnplugRow{"ChameleonUltra", "cu",
                  protocol::chameleon::EncodeRequest(protocol::chameleon::kCmdGetAppVersion),
                  WholeFrame<protocol::chameleon::FrameParser>()}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora::sim
