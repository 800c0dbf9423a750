#include "ExchangeLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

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

// One line of the log: a time stamp "dd.mm.yyyy hh:nn:ss ", then `body`, then, for a frame, the
// two checksum bytes.
struct LogLine {
    std::string body;
    bool checksum;
};

bool Matches(const std::string& line, const LogLine& expected) {
    const std::string stamp = "99.99.9999 99:99:99 ";
    if (line.size() < stamp.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if ((stamp[i] == '9') != digit || (!digit && line[i] != stamp[i])) {
            return false;
        }
    }
    const auto rest = line.substr(stamp.size());
    if (rest.compare(0, expected.body.size(), expected.body) != 0) {
        return false;
    }
    const auto tail = rest.substr(expected.body.size());
    if (!expected.checksum) {
        return tail.empty();
    }
    return tail.size() == 6 && tail[0] == ' ' && tail[3] == ' ' &&
           std::all_of(tail.begin(), tail.end(), [](char c) {
               return c == ' ' || std::isxdigit(static_cast<unsigned char>(c));
           });
}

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
        log.Flush();
    }
    EXPECT_LE(std::filesystem::file_size(dir / "x.log"), 64u);
    EXPECT_LE(std::filesystem::file_size(dir / "x.log.1"), 64u);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log.1.1"));
    EXPECT_EQ(ReadText(dir / "x.log"), "> AB AB AB AB AB AB AB AB\n");
}

// The log stays open between lines, yet every line lands in the file the path names.
TEST(ExchangeLogTest, ALogMovedOrDeletedGoesOnAtItsPath) {
    TempDir dir;
    ExchangeLog log;
    log.Configure({dir / "x.log", "", "> ", "< ", 4096});
    const auto exchange = [&log](std::uint8_t byte) {
        log.Sent(std::vector<std::uint8_t>{byte});
        log.Flush();
    };
    exchange(0x01);
    std::filesystem::rename(dir / "x.log", dir / "moved.log");
    exchange(0x02);
    std::filesystem::remove(dir / "x.log");
    exchange(0x03);
    exchange(0x04);
    EXPECT_EQ(ReadText(dir / "moved.log"), "> 01\n");
    EXPECT_EQ(ReadText(dir / "x.log"), "> 03\n> 04\n");
    // Another program's line in between is kept, and ours follow it.
    std::ofstream(dir / "x.log", std::ios::app) << "other\n";
    exchange(0x05);
    EXPECT_EQ(ReadText(dir / "x.log"), "> 03\n> 04\nother\n> 05\n");
}

TEST(ExchangeLogTest, LogsAreGroupWritableWhateverTheUmask) {
    TempDir dir;
    const auto previous = ::umask(077);
    ExchangeLog log;
    log.Configure({dir / "x.log", "", "> ", "< ", 64});
    const std::vector<std::uint8_t> bytes(8, 0xAB);
    for (int i = 0; i < 4; ++i) {
        log.Sent(bytes);  // the third line starts a new log after rotating the first
        log.Flush();
    }
    ::umask(previous);
    for (const char* name : {"x.log", "x.log.1"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0664u) << name;
    }
}

TEST(ExchangeLogTest, DeviceLogsRequestsAnswersAndFailures) {
    TempDir dir;
    SimFixture sim(dir.path());
    sim.reader().PutCard(
        transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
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
    const std::vector<LogLine> expected = {{"> A5 01 10", true},
                                           {"< 5A 06 00 01 02 03 04 D2", true},
                                           {"> A5 01 10", true},
                                           {"! result FF: no answer", false}};
    std::istringstream lines(log);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_LT(count, expected.size()) << log;
        EXPECT_TRUE(Matches(line, expected[count])) << line;
    }
    EXPECT_EQ(count, expected.size()) << log;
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
