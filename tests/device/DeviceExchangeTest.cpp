#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <sstream>
#include <thread>

#include "Console.h"
#include "Device.h"
#include "Frame.h"
#include "NativeResultCases.h"
#include "PortLock.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::Device;
using sim::Fault;
using testing::SimFixture;
using testing::TempDir;

constexpr int kTotalTimeout = testing::kTableTotalTimeout;
constexpr int kNextCharTimeout = testing::kTableNextCharTimeout;

TPortParams Port(std::uint8_t number) {
    return TPortParams{sizeof(TPortParams), number, {}, 9600, 500, kTotalTimeout, kNextCharTimeout};
}

struct Exchange {
    std::uint8_t result = 0;
    std::vector<std::uint8_t> data;
};

// Exchanges with a guard area behind the caller's buffer, which must stay untouched.
Exchange Transfer(Device& device, std::uint8_t command, std::int32_t capacity,
                  std::vector<std::uint8_t> request = {}) {
    std::array<std::uint8_t, 64> buffer{};
    buffer.fill(0xEE);
    std::int32_t length = capacity;
    Exchange exchange;
    exchange.result =
        device.Exchange(command, static_cast<std::int32_t>(request.size()),
                        request.empty() ? nullptr : request.data(), &length, buffer.data());
    EXPECT_GE(length, 0);
    EXPECT_LE(length, capacity);
    exchange.data.assign(buffer.begin(), buffer.begin() + length);
    for (auto i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xEE) << "written past the caller's capacity at " << i;
    }
    return exchange;
}

class DeviceExchangeTest : public ::testing::Test {
  protected:
    DeviceExchangeTest()
        : sim_(ports_.path()), device_(ports_.path(), [] { return std::vector<std::string>{}; }) {
        device_.SetPortParams(Port(1));
        sim_.reader().PutCard(
            transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
    }

    TempDir ports_;
    SimFixture sim_;
    Device device_;
};

class DeviceFaultTest : public DeviceExchangeTest,
                        public ::testing::WithParamInterface<testing::NativeResultCase> {};

Fault Make(Fault::Kind kind, std::uint8_t nack = 0, int pauseMs = 0) {
    Fault fault;
    fault.kind = kind;
    fault.nack = nack;
    fault.pause = std::chrono::milliseconds(pauseMs);
    return fault;
}

const std::vector<std::uint8_t> kEmCode = testing::kTableEmCode;

// The arrangement goes through the reader's own console, as the Windows test of the DLL types it.
TEST_P(DeviceFaultTest, ResultCodeAndData) {
    const auto& row = GetParam();
    sim::Console console(sim_.reader(), &sim_.server());
    std::istringstream lines(row.arrange);
    for (std::string line; std::getline(lines, line);) {
        const auto reply = console.Execute(line);
        ASSERT_EQ(reply.find("usage"), std::string::npos) << line << ": " << reply;
        ASSERT_EQ(reply.find("unknown"), std::string::npos) << line << ": " << reply;
    }
    const auto exchange = Transfer(device_, row.command, row.capacity);
    EXPECT_EQ(exchange.result, row.result);
    EXPECT_EQ(exchange.data, row.data);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceFaultTest, ::testing::ValuesIn(testing::NativeResultCases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(DeviceExchangeTest, QueryAnswersCapabilitiesAtByte36) {
    sim_.reader().SetCapabilities(0x15);
    const auto exchange = Transfer(device_, 0x00, 40);
    ASSERT_EQ(exchange.result, 0);
    ASSERT_EQ(exchange.data.size(), 40u);
    EXPECT_EQ(exchange.data[36], 0x15);
}

TEST_F(DeviceExchangeTest, WriteStepsAnswer55AndTheCardReadsBack) {
    sim_.reader().PutCard(transponder::MakeBlank(transponder::Chip::T5557));
    std::uint8_t flag = 0x60;  // 5557, no password, no lock
    std::int32_t length = 0;
    EXPECT_EQ(device_.Exchange(0x21, 1, &flag, &length, &flag), 0x55);
    const std::vector<std::uint8_t> payload = {0x1A, 0x00, 0x00, 0x7B, 0x00, 0x01, 0x60};
    EXPECT_EQ(device_.Exchange(0x22, 7, payload.data(), &length, &flag), 0x55);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(flag, 0x60) << "capacity 0: nothing may be written to the response buffer";
    const auto read = Transfer(device_, 0x20, 6);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.data, (std::vector<std::uint8_t>{0x1A, 0x00, 0x00, 0x7B, 0x00, 0x01}));
}

TEST_F(DeviceExchangeTest, LateBytesOfABrokenAnswerDoNotSpoilTheNext) {
    sim_.reader().SetFault([] {
        auto fault = Make(Fault::Kind::Slow, 0, kNextCharTimeout * 2);
        fault.remaining = 1;
        return fault;
    }());
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 249);
    // The rest of the broken answer must be on the line before the next request goes out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim_.server().AnswersSent() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sim_.server().AnswersSent(), 1);
    EXPECT_EQ(Transfer(device_, 0x10, 6).data, kEmCode);
}

struct AbandonedCase {
    const char* name;
    Fault::Kind kind;
    int pauseMs;
    const char* logged;  // why the read's answer was given up
};

void PrintTo(const AbandonedCase& row, std::ostream* out) {
    *out << row.name;
}

class AbandonedAnswerTest : public DeviceExchangeTest,
                            public ::testing::WithParamInterface<AbandonedCase> {};

// A write pressed right after a poll whose answer was given up: the reader is still sending that
// answer's rest when the first write step goes out, and the rest must not pass for its answer.
TEST_P(AbandonedAnswerTest, WriteRightAfterItSucceeds) {
    TempDir logDir;
    device_.SetLogParams(MakeLogParams(logDir / "velmora.log"));
    auto fault = Make(GetParam().kind, 0, GetParam().pauseMs);
    fault.command = 0x10;
    fault.remaining = 1;
    sim_.reader().SetFault(fault);
    ASSERT_EQ(Transfer(device_, 0x10, 6).result, 249);
    // The operator lays a blank on the reader and presses write.
    sim_.reader().PutCard(sim::MakeBlank(sim::Chip::T5557));

    std::uint8_t flag = 0x60;  // 5557, no password, no lock
    std::int32_t length = 0;
    EXPECT_EQ(device_.Exchange(0x11, 1, &flag, &length, &flag), 0x55);
    const auto log = testing::ReadText(logDir / "velmora.log");
    EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
    // The read's answer is a 10-byte frame; whatever of it was not taken is dropped, and counted.
    const auto answerLine = log.find("< 5A 06");
    ASSERT_NE(answerLine, std::string::npos) << log;
    const auto taken = (log.find('\n', answerLine) - answerLine - 1) / 3;
    EXPECT_NE(log.find("dropped " + std::to_string(10 - taken) + " byte(s)"), std::string::npos)
        << log;
}

// 150 ms total, 60 ms next-character time-out: an answer must be in 131 ms after its first byte.
INSTANTIATE_TEST_SUITE_P(
    Table, AbandonedAnswerTest,
    ::testing::Values(
        // 9 gaps of 40 ms: each within 60 ms, the whole 360 ms beyond the answer's deadline.
        AbandonedCase{"TricklingAnswerPastItsDeadline", Fault::Kind::Trickle, 40,
                      "answer not complete within"},
        // Half the frame, then 120 ms of silence: the answer broke off, its rest comes later.
        AbandonedCase{"AnswerWithALongPause", Fault::Kind::Slow, 120, "answer broke off"}),
    [](const auto& row) { return row.param.name; });

TEST_F(DeviceExchangeTest, GapShorterThanNextCharTimeoutPasses) {
    // A next-character time-out far beyond the gap, so that a loaded machine cannot stretch the
    // gap past it.
    auto port = Port(1);
    port.NextCharTimeout = 10'000;
    device_.SetPortParams(port);
    sim_.reader().SetFault(Make(Fault::Kind::Slow, 0, 20));
    const auto exchange = Transfer(device_, 0x10, 6);
    EXPECT_EQ(exchange.result, 0x00);
    EXPECT_EQ(exchange.data, kEmCode);
}

TEST_F(DeviceExchangeTest, PortNotSetIs250AndInvalidCallsAre251) {
    EXPECT_EQ(device_.Exchange(0x10, 0, nullptr, nullptr, nullptr), 251);
    std::int32_t length = 6;
    std::array<std::uint8_t, 64> big{};
    EXPECT_EQ(device_.Exchange(0x12, 64, big.data(), &length, big.data()), 251);
    EXPECT_EQ(length, 0) << "a refused call reports no answer bytes";
    length = 6;
    EXPECT_EQ(device_.Exchange(0x12, 3, nullptr, &length, big.data()), 251);
    device_.SetPortParams(Port(0));
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 250);
}

TEST_F(DeviceExchangeTest, VanishedReaderFailsThenReconnects) {
    ASSERT_EQ(Transfer(device_, 0x10, 6).result, 0);
    sim_.Stop();
    // Its link went with it: the open line is let go unwritten, and nothing else may be opened.
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 254);
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 254);
    sim_.Start();
    EXPECT_EQ(Transfer(device_, 0x10, 6).data, kEmCode);
}

TEST_F(DeviceExchangeTest, LineThatHangsUpDuringTheAnswerIs252) {
    // A bare terminal that takes the request and hangs up without answering.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const auto link = ports_.path() / "COM7";
    std::filesystem::create_symlink(::ptsname(master), link);
    // Served, as far as the library can tell, by this test.
    protocol::PortLockHolder served(protocol::PortLockFile(link), ::ptsname(master));
    device_.SetPortParams(Port(7));
    std::thread hangUp([master] {
        std::array<std::uint8_t, 16> request{};
        while (::read(master, request.data(), request.size()) <= 0) {
        }
        ::close(master);
    });
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 252);
    hangUp.join();
}

TEST_F(DeviceExchangeTest, PortWithoutLinkOrSystemPortIs254) {
    device_.SetPortParams(Port(9));
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 254);
}

TEST_F(DeviceExchangeTest, RecordWithWrongSizeIsIgnored) {
    auto wrong = Port(0);
    wrong.Size = 23;
    EXPECT_NE(device_.SetPortParams(wrong), 0);
    EXPECT_EQ(Transfer(device_, 0x10, 6).result, 0) << "the previous port must stay in force";
}

TEST_F(DeviceExchangeTest, RequestWithBadChecksumGetsNack1) {
    // Straight onto the line, bypassing the library's own framing.
    const int fd = ::open(sim_.server().SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    auto frame = protocol::EncodeFrame(protocol::kRequestMarker, 0x10, {});
    frame.back() ^= 0x01;
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::array<std::uint8_t, 5> answer{};
    std::size_t got = 0;
    while (got < answer.size()) {
        const auto n = ::read(fd, answer.data() + got, answer.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_EQ(answer[0], protocol::kAnswerMarker);
    EXPECT_EQ(answer[2], 1);
}

}  // namespace
}  // namespace velmora
