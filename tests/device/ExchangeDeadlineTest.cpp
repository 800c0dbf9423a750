// Every exchange ends in bounded time, whatever the reader does and whatever time-outs the caller
// hands over. Each bound below is worked out here from the configured values, not taken from the
// library: WriteTimeout + TotalTimeout + the longest frame's line time + NextCharTimeout, each
// time-out kept within the limits, plus generous slack for a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "Device.h"
#include "ForeignTerminal.h"
#include "PortLock.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using device::Device;
using device::TimeoutLimits;
using sim::Fault;
using testing::ReadText;
using testing::SimFixture;
using testing::TempDir;

constexpr int kBaud = 9600;
// Slack on top of every bound: scheduling on a busy machine, never a threshold of its own.
constexpr auto kSlack = std::chrono::milliseconds(1500);

// 68 bytes of 10 bits at the line's speed, rounded up.
constexpr int LongestFrameMs(int baud) {
    return (68 * 10 * 1000 + baud - 1) / baud;
}

std::chrono::milliseconds Bound(const TPortParams& port, TimeoutLimits limits) {
    const auto kept = [&](std::int32_t value) {
        return std::clamp(value, limits.floorMs, limits.ceilingMs);
    };
    return std::chrono::milliseconds(kept(port.WriteTimeout) + kept(port.TotalTimeout) +
                                     LongestFrameMs(kBaud) + kept(port.NextCharTimeout));
}

struct Timeouts {
    std::int32_t write;
    std::int32_t total;
    std::int32_t nextChar;
};

Fault Make(Fault::Kind kind, int pauseMs = 0) {
    Fault fault;
    fault.kind = kind;
    fault.pause = std::chrono::milliseconds(pauseMs);
    return fault;
}

struct DeadlineCase {
    const char* name;
    TimeoutLimits limits;
    Timeouts timeouts;
    Fault fault;
    std::uint8_t result;
    const char* logged;  // the failure's reason in the log
};

void PrintTo(const DeadlineCase& row, std::ostream* out) {
    *out << row.name;
}

class ExchangeDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {
  protected:
    ExchangeDeadlineTest() : sim_(ports_.path()) {
        sim_.reader().PutCard(
            transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
    }

    TempDir ports_;
    TempDir logDir_;
    SimFixture sim_;
};

// The query's answer is a 45-byte frame: trickled at 150 ms a byte it takes 6.6 s, far beyond
// every bound below, while no single gap comes near the next-character time-out.
constexpr int kTrickleGapMs = 150;
constexpr int kQueryFrameBytes = 45;
static_assert((kQueryFrameBytes - 1) * kTrickleGapMs > 1000 + 150 + 71 + 1000 + 1500);

TEST_P(ExchangeDeadlineTest, EndsWithinTheBoundOfTheConfiguredLimits) {
    const auto& row = GetParam();
    Device device(
        ports_.path(), [] { return std::vector<std::string>{}; }, row.limits);
    const TPortParams port{
        sizeof(TPortParams),  1, {}, kBaud, row.timeouts.write, row.timeouts.total,
        row.timeouts.nextChar};
    ASSERT_EQ(device.SetPortParams(port), 0);
    device.SetLogParams(MakeLogParams(logDir_ / "velmora.log"));
    sim_.reader().SetFault(row.fault);

    std::array<std::uint8_t, 40> response{};
    std::int32_t length = static_cast<std::int32_t>(response.size());
    const auto start = Clock::now();
    const auto result = device.Exchange(0x00, 0, nullptr, &length, response.data());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_EQ(result, row.result);
    const auto bound = Bound(port, row.limits);
    EXPECT_LE(took, bound + kSlack) << "bound " << bound.count() << " ms";
    const auto log = ReadText(logDir_ / "velmora.log");
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    std::cout << "[ measured ] " << row.name << ": " << took.count() << " ms, bound "
              << bound.count() << " ms\n";
}

constexpr TimeoutLimits kDefaultLimits{};
// A low ceiling, so that a huge time-out shows its clamping within a test's patience; the
// library's own ceiling is checked in the log below.
constexpr TimeoutLimits kLowCeiling{1, 400};

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeDeadlineTest,
    ::testing::Values(
        DeadlineCase{"AnswerTricklingJustInsideNextCharTimeout", kDefaultLimits,
                     Timeouts{1000, 150, 1000}, Make(Fault::Kind::Trickle, kTrickleGapMs), 249,
                     "answer not complete within"},
        DeadlineCase{"HugeNextCharTimeoutWithATricklingAnswer", kLowCeiling,
                     Timeouts{500, 150, INT32_MAX}, Make(Fault::Kind::Trickle, kTrickleGapMs), 249,
                     "answer not complete within"},
        DeadlineCase{"HugeTotalTimeoutWithASilentReader", kLowCeiling, Timeouts{500, INT32_MAX, 60},
                     Make(Fault::Kind::Silence), 255, "no answer"},
        DeadlineCase{"ZeroTotalTimeout", kDefaultLimits, Timeouts{500, 0, 60},
                     Make(Fault::Kind::Silence), 255, "no answer"},
        DeadlineCase{"NegativeTotalTimeout", kDefaultLimits, Timeouts{500, -1, 60},
                     Make(Fault::Kind::Silence), 255, "no answer"},
        DeadlineCase{"MostNegativeTotalTimeout", kDefaultLimits, Timeouts{500, INT32_MIN, 60},
                     Make(Fault::Kind::Silence), 255, "no answer"},
        DeadlineCase{"ZeroNextCharTimeout", kDefaultLimits, Timeouts{500, 1000, 0},
                     Make(Fault::Kind::Slow, 50), 249, "answer broke off"},
        DeadlineCase{"NegativeNextCharTimeout", kDefaultLimits, Timeouts{500, 1000, -500},
                     Make(Fault::Kind::Slow, 50), 249, "answer broke off"},
        DeadlineCase{"ZeroWriteTimeoutStillSends", kDefaultLimits, Timeouts{0, 1000, 1000},
                     Make(Fault::Kind::None), 0, "< 5A 29 00"},
        DeadlineCase{"NegativeWriteTimeoutStillSends", kDefaultLimits,
                     Timeouts{INT32_MIN, 1000, 1000}, Make(Fault::Kind::None), 0, "< 5A 29 00"}),
    [](const auto& row) { return row.param.name; });

// Writes into a terminal nobody reads until it takes nothing more. The kernel moves written bytes
// on to the reading side a moment later, freeing room again, so full means full after a pause.
bool FillOutput(int fd) {
    const std::vector<char> filler(4096, 'x');
    for (int round = 0; round < 200; ++round) {
        while (::write(fd, filler.data(), filler.size()) > 0) {
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::write(fd, filler.data(), 1) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
    }
    return false;
}

TEST(ExchangeDeadline, HugeWriteTimeoutOnALineThatTakesNothingEndsAtTheCeiling) {
    // A served terminal whose output nobody drains: once its buffer is full, a write can wait
    // for ever.
    TempDir ports;
    testing::ForeignTerminal line;
    const auto link = ports / "COM2";
    std::filesystem::create_symlink(line.path(), link);
    protocol::PortLockHolder served(protocol::PortLockFile(link), line.path());
    termios raw{};
    ASSERT_EQ(::tcgetattr(line.master(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(line.master(), TCSANOW, &raw), 0);
    ASSERT_TRUE(FillOutput(line.slave())) << "the terminal kept taking bytes";

    Device device(
        ports.path(), [] { return std::vector<std::string>{}; }, kLowCeiling);
    const TPortParams port{sizeof(TPortParams), 2, {}, kBaud, INT32_MAX, 150, 60};
    ASSERT_EQ(device.SetPortParams(port), 0);
    std::array<std::uint8_t, 6> response{};
    std::int32_t length = 6;
    const auto start = Clock::now();
    EXPECT_EQ(device.Exchange(0x10, 0, nullptr, &length, response.data()), 253);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LE(took, std::chrono::milliseconds(kLowCeiling.ceilingMs) + kSlack);
    std::cout << "[ measured ] stuck write: " << took.count() << " ms, ceiling "
              << kLowCeiling.ceilingMs << " ms\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ExchangeDeadline, ClampingIsLoggedOncePerRecordWithTheLibrarysLimits) {
    TempDir dir;
    SimFixture sim(dir.path());
    Device device(dir.path(), [] { return std::vector<std::string>{}; });
    const TPortParams clamped{sizeof(TPortParams), 1, {}, 0, -5, INT32_MAX, 0};
    const TPortParams sane{sizeof(TPortParams), 1, {}, kBaud, 500, 500, 500};
    ASSERT_EQ(device.SetPortParams(clamped), 0);
    // The program hands over the log record after the port record.
    device.SetLogParams(MakeLogParams(dir / "velmora.log"));

    const auto read = [&] {
        std::array<std::uint8_t, 6> response{};
        std::int32_t length = 6;
        return device.Exchange(0x10, 0, nullptr, &length, response.data());
    };
    EXPECT_EQ(read(), protocol::kNackNoCard);
    EXPECT_EQ(read(), protocol::kNackNoCard);
    auto log = ReadText(dir / "velmora.log");
    EXPECT_EQ(Count(log, "! note:"), 1u) << log;
    for (const char* part : {"within 1..60000 ms", "WriteTimeout -5 ms taken as 1 ms",
                             "TotalTimeout 2147483647 ms taken as 60000 ms",
                             "NextCharTimeout 0 ms taken as 1 ms", "Baud 0 counts as 300"}) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }

    ASSERT_EQ(device.SetPortParams(sane), 0);
    EXPECT_EQ(read(), protocol::kNackNoCard);
    log = ReadText(dir / "velmora.log");
    EXPECT_EQ(Count(log, "! note:"), 1u) << "a record within the limits is not noted\n" << log;
}

}  // namespace
}  // namespace velmora
