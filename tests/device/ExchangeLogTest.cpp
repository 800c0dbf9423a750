#include "ExchangeLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "Device.h"
#include "ProgramPath.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using device::ExchangeLog;
using testing::ReadText;
using testing::SimFixture;
using testing::TempDir;

TEST(ExchangeLogTest, FormatsTheTimeStampPattern) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-03-04 05:06:07.089 UTC
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089));
    EXPECT_EQ(ExchangeLog::FormatTime("dd.mm.yyyy hh:nn:ss ", when), "04.03.2026 05:06:07 ");
    EXPECT_EQ(ExchangeLog::FormatTime("yy-mm-dd hh:nn:ss.zzz|", when), "26-03-04 05:06:07.089|");
}

TEST(ExchangeLogTest, RotatesIntoOneOlderFile) {
    TempDir dir;
    ExchangeLog log;
    log.Configure({dir / "x.log", "", "> ", "< ", 64});
    const std::vector<std::uint8_t> bytes(8, 0xAB);  // "> " + 8 * 3 - 1 + newline = 26 bytes
    for (int i = 0; i < 7; ++i) {
        log.Sent(bytes);
    }
    EXPECT_LE(std::filesystem::file_size(dir / "x.log"), 64u);
    EXPECT_LE(std::filesystem::file_size(dir / "x.log.1"), 64u);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log.1.1"));
    EXPECT_EQ(ReadText(dir / "x.log"), "> AB AB AB AB AB AB AB AB\n");
}

TEST(ExchangeLogTest, DeviceLogsRequestsAnswersAndFailures) {
    TempDir dir;
    SimFixture sim(dir.path());
    sim.reader().PutCard(sim::MakeCoded(sim::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
    device::Device device(dir.path(), [] { return std::vector<std::string>{}; });
    device.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 100, 50});
    device.SetLogParams(MakeLogParams(dir / "velmora.log"));

    std::array<std::uint8_t, 6> response{};
    std::int32_t length = 6;
    ASSERT_EQ(device.Exchange(0x10, 0, nullptr, &length, response.data()), 0);
    sim::Fault silence;
    silence.kind = sim::Fault::Kind::Silence;
    sim.reader().SetFault(silence);
    length = 6;
    ASSERT_EQ(device.Exchange(0x10, 0, nullptr, &length, response.data()), 255);

    const auto log = ReadText(dir / "velmora.log");
    const std::string stamp = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )";
    const std::regex expected(stamp + R"(> A5 01 10 [0-9A-F]{2} [0-9A-F]{2}\n)" +  //
                              stamp + R"(< 5A 06 00 01 02 03 04 D2 [0-9A-F]{2} [0-9A-F]{2}\n)" +
                              stamp + R"(> A5 01 10 [0-9A-F]{2} [0-9A-F]{2}\n)" +  //
                              stamp + R"(! result FF: no answer\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(ExchangeLogTest, PathThatDoesNotFitItsFieldIsRefusedNotCut) {
    TempDir dir;
    device::Device device(dir.path());
    auto params = MakeLogParams(dir / "velmora.log");
    std::memset(params.LogFile, 'a', sizeof params.LogFile);  // no terminator
    EXPECT_NE(device.SetLogParams(params), 0);

    // The program side never hands over a cut path: a path too long leaves the log off.
    const auto tooLong = dir.path() / std::string(300, 'b');
    EXPECT_EQ(MakeLogParams(tooLong).LogFile[0], '\0');
}

}  // namespace
}  // namespace velmora
