// velmora-card as a script meets it: the exit status tells every kind of outcome apart, a code a
// format cannot carry is refused rather than cut, a file that is no capture is refused with the
// line that shows it, and a file without end is given up at the size limit in bounded memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Capture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::TempDir;

constexpr int kNoCard = 1;
constexpr int kUsageError = 2;
constexpr int kBadFile = 3;
constexpr int kOutOfMemory = 4;

struct Outcome {
    int exit = -1;
    std::string out, err;
    long maxRssKib = 0;
};

// Runs the card tool with `args`; "DIR" in an argument stands for the run's own folder. A
// `dataLimit` caps the tool's heap (RLIMIT_DATA).
Outcome RunCardTool(const TempDir& dir, std::vector<std::string> args, rlim_t dataLimit = 0) {
    args.insert(args.begin(), VELMORA_CARD_PROGRAM);
    for (auto& arg : args) {
        if (const auto at = arg.find("DIR"); at != std::string::npos) {
            arg.replace(at, 3, dir.path().string());
        }
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout").string();
    const std::string err = (dir / "stderr").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        if (dataLimit != 0) {
            const rlimit limit{dataLimit, dataLimit};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        ADD_FAILURE() << "cannot run " << VELMORA_CARD_PROGRAM;
        return outcome;
    }
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = testing::ReadText(out);
    outcome.err = testing::ReadText(err);
    outcome.maxRssKib = usage.ru_maxrss;
    return outcome;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Exit status and messages --------------------------------------------------------------

struct CommandRow {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::string message;  // in stderr, or in stdout for status 0
};

void PrintTo(const CommandRow& row, std::ostream* out) {
    *out << row.name;
}

class CardToolCommand : public ::testing::TestWithParam<CommandRow> {};

TEST_P(CardToolCommand, EndsWithItsStatusAndSaysWhy) {
    const auto& row = GetParam();
    TempDir dir;
    const auto outcome = RunCardTool(dir, row.args);
    EXPECT_EQ(outcome.exit, row.exit) << outcome.err;
    EXPECT_TRUE(Contains(row.exit == 0 ? outcome.out : outcome.err, row.message))
        << "stdout: " << outcome.out << "stderr: " << outcome.err;
    if (row.exit == kUsageError) {
        EXPECT_EQ(outcome.out, "") << "a refused code must print no blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatus, CardToolCommand,
    ::testing::Values(
        CommandRow{"Help", {"--help"}, 0, "Exit status:\n  0  done\n  1  no card found"},
        CommandRow{"Version", {"--version"}, 0, "velmora-card "},
        CommandRow{"NoCommand", {}, kUsageError, "subcommand"},
        CommandRow{"UnknownCommand", {"read", "x"}, kUsageError, "A subcommand is required"},
        CommandRow{"UnknownOption", {"decode", "x", "--fast"}, kUsageError, "--fast"},
        CommandRow{"MissingArgument", {"encode", "em", "01"}, kUsageError, "NUMBER"},
        CommandRow{
            "NotANumber", {"encode", "em", "01", "1", "--samples", "many"}, kUsageError, "many"},
        CommandRow{"OutsideAnOptionsRange",
                   {"encode", "em", "01", "1", "--samples", "0"},
                   kUsageError,
                   "--samples"},
        CommandRow{"UnknownFormat", {"encode", "em5", "01", "1"}, kUsageError, "FORMAT is one of"},
        CommandRow{
            "UnknownChip", {"encode", "em", "01", "1", "--chip", "t5577"}, kUsageError, "--chip"},
        CommandRow{"FacilityNotHex", {"encode", "em", "12G", "1"}, kUsageError, "\"12G\""},
        CommandRow{"EmRateNoCardHas",
                   {"encode", "em", "01", "1", "--rate", "40"},
                   kUsageError,
                   "--rate 40 is not a rate of em cards (64, 32, 16)"},
        CommandRow{"RateOfAnotherFamily",
                   {"encode", "hid26", "01", "1", "--rate", "32"},
                   kUsageError,
                   "(50)"},
        CommandRow{"NumberBeyond", {"encode", "em", "01", "65536"}, kUsageError, "0..65535"},
        CommandRow{"NumberNegative", {"encode", "em", "01", "-1"}, kUsageError, "0..65535"},
        CommandRow{"NoSuchFile",
                   {"decode", "DIR/none.txt"},
                   kBadFile,
                   "none.txt: cannot read: No such file or directory"},
        CommandRow{"Folder", {"decode", "DIR"}, kBadFile, "cannot read: Is a directory"},
        CommandRow{"CaptureNotWritable",
                   {"encode", "em", "01", "1", "--capture", "DIR/no/such/folder"},
                   kBadFile,
                   "cannot write"}),
    [](const auto& row) { return std::string(row.param.name); });

// Each format's facility up to its highest is written, one more is refused: a card carries the
// code asked for or none.
INSTANTIATE_TEST_SUITE_P(
    FacilityRange, CardToolCommand,
    ::testing::Values(
        CommandRow{"EmHighest", {"encode", "em", "FFFFFF", "65535"}, 0, "B1 "},
        CommandRow{"EmBeyond", {"encode", "em", "1000000", "1"}, kUsageError, "up to FFFFFF"},
        CommandRow{"Hid26Highest", {"encode", "hid26", "FF", "1"}, 0, "B1 "},
        CommandRow{"Hid26ThreeBytes",
                   {"encode", "hid26", "010203", "1"},
                   kUsageError,
                   "facility 010203 is out of range for hid26 (0..FF)"},
        CommandRow{"Hid26Beyond", {"encode", "hid26", "100", "1"}, kUsageError, "(0..FF)"},
        CommandRow{"Hid34Highest", {"encode", "hid34", "FFFF", "1"}, 0, "B1 "},
        CommandRow{"Hid34Beyond", {"encode", "hid34", "10000", "1"}, kUsageError, "(0..FFFF)"},
        CommandRow{"Hid37Highest", {"encode", "hid37", "7FFFF", "1"}, 0, "B1 "},
        CommandRow{"Hid37Beyond", {"encode", "hid37", "80000", "1"}, kUsageError, "(0..7FFFF)"},
        CommandRow{"MotorolaHighest", {"encode", "motorola", "3FF", "1"}, 0, "B1 "},
        CommandRow{"MotorolaBeyond", {"encode", "motorola", "400", "1"}, kUsageError, "(0..3FF)"},
        CommandRow{"MotorolaFarBeyond",
                   {"encode", "motorola", "0FFFFF", "1"},
                   kUsageError,
                   "facility 0FFFFF is out of range for motorola (0..3FF)"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Captures -------------------------------------------------------------------------------

// What a card's capture decodes as, to the last character: the first part as it always was, then
// for EM-Marine the facility and number as the program's read panel shows them.
TEST(CardToolDecode, PrintsEachFamilyAsItAlwaysDidAndEmItsFacilityAndNumber) {
    struct Row {
        std::vector<std::string> code;
        std::string printed;
    };
    const std::vector<Row> rows = {
        {{"em", "12ED82", "23593"},
         "EM-Marine 12ED825C29 (RF/64) facility 12ED82 (1240450) number 23593\n"},
        {{"em", "0", "0"}, "EM-Marine 0000000000 (RF/64) facility 000000 (0) number 0\n"},
        {{"em", "12ED82", "23593", "--rate", "32"},
         "EM-Marine 12ED825C29 (RF/32) facility 12ED82 (1240450) number 23593\n"},
        {{"em", "010203", "1234", "--rate", "16"},
         "EM-Marine 01020304D2 (RF/16) facility 010203 (66051) number 1234\n"},
        {{"hid26", "76", "1603"}, "HID 26 facility 118 card 1603\n"},
        {{"motorola", "102", "2"}, "Motorola facility 258 card 2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printed);
        TempDir dir;
        auto encode = row.code;
        encode.insert(encode.begin(), "encode");
        for (const char* more : {"--capture", "DIR/capture.txt", "--random-phase", "--snr", "20"}) {
            encode.emplace_back(more);
        }
        ASSERT_EQ(RunCardTool(dir, encode).exit, 0);
        const auto decoded = RunCardTool(dir, {"decode", "DIR/capture.txt"});
        EXPECT_EQ(decoded.exit, 0) << decoded.err;
        EXPECT_EQ(decoded.out, row.printed);
    }
}

TEST(CardToolDecode, CaptureWithoutACardIsTheOnlyStatusOne) {
    TempDir dir;
    std::string silence;
    for (int i = 0; i < 20000; ++i) {
        silence += i % 2 == 0 ? "3\n" : "-3\n";
    }
    testing::WriteText(dir / "silence.txt", silence);
    const auto outcome = RunCardTool(dir, {"decode", "DIR/silence.txt"});
    EXPECT_EQ(outcome.exit, kNoCard);
    EXPECT_EQ(outcome.out, "no card found\n");
}

struct HostileRow {
    const char* name;
    std::string contents;
    std::string message;
};

void PrintTo(const HostileRow& row, std::ostream* out) {
    *out << row.name;
}

class HostileCapture : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileCapture, IsNoCapture) {
    const auto& row = GetParam();
    TempDir dir;
    testing::WriteText(dir / "capture.txt", row.contents);
    const auto outcome = RunCardTool(dir, {"decode", "DIR/capture.txt"});
    EXPECT_EQ(outcome.exit, kBadFile);
    EXPECT_TRUE(Contains(outcome.err, "capture.txt: not a capture: " + row.message)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

const std::string kTwoGoodLines = "12\n-7\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileCapture,
    ::testing::Values(HostileRow{"NaN", kTwoGoodLines + "NaN\n", "line 3: \"NaN\""},
                      HostileRow{"Float", kTwoGoodLines + "1.5\n", "line 3: \"1.5\""},
                      HostileRow{"Exponent", "1e2\n", "line 1: \"1e2\""},
                      HostileRow{"HexPrefix", kTwoGoodLines + "0x10\n", "line 3: \"0x10\""},
                      HostileRow{"ArabicIndicDigits", "\xD9\xA1\xD9\xA2\n",
                                 "line 1: \"\\xD9\\xA1\\xD9\\xA2\""},
                      HostileRow{"FullwidthDigits", kTwoGoodLines + "\xEF\xBC\x91\n",
                                 "line 3: \"\\xEF\\xBC\\x91\""},
                      HostileRow{"OneTypo", kTwoGoodLines + "4\n5\n-l2\n6\n", "line 5: \"-l2\""},
                      HostileRow{"CommaSeparated", "1,2,3\n", "line 1: \"1,2,3\""},
                      HostileRow{"BeyondASample", kTwoGoodLines + "128\n", "line 3: \"128\""},
                      HostileRow{"SignTwice", "+-5\n", "line 1: \"+-5\""},
                      HostileRow{"SignAlone", "-\n", "line 1: \"-\""},
                      HostileRow{"EndlessWord", std::string(1 << 20, 'x'),
                                 "line 1: \"xxxxxxxxxxxxxxxxxxxxxxxx...\""},
                      HostileRow{"BlankLinesOnly", "\n \r\n\t\n", "no samples"},
                      HostileRow{"Empty", "", "the file is empty"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Files without end -----------------------------------------------------------------------

// Writes `piece` into a FIFO for as long as a reader holds it open, until it is destroyed.
class FifoFeeder {
  public:
    FifoFeeder(std::filesystem::path fifo, std::string piece)
        : thread_([this, fifo = std::move(fifo), piece = std::move(piece)] { Feed(fifo, piece); }) {
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;
    ~FifoFeeder() {
        stop_ = true;
        thread_.join();
    }

  private:
    void Feed(const std::filesystem::path& fifo, const std::string& piece) {
        // A reader that goes away gives EPIPE here instead of ending the test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        while (fd < 0 && !stop_) {  // no reader yet: ENXIO
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::string chunk;
        while (chunk.size() < 65536) {
            chunk += piece;
        }
        while (fd >= 0 && !stop_) {
            if (::write(fd, chunk.data(), chunk.size()) < 0) {
                if (errno != EAGAIN) {
                    break;
                }
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, 100);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct EndlessRow {
    const char* name;
    // The file to decode, made in the run's folder; the feeder, when it needs one, lives as long
    // as the result.
    std::function<std::unique_ptr<FifoFeeder>(const TempDir&, std::string& path)> make;
};

void PrintTo(const EndlessRow& row, std::ostream* out) {
    *out << row.name;
}

std::function<std::unique_ptr<FifoFeeder>(const TempDir&, std::string&)> Fifo(std::string piece) {
    return [piece](const TempDir& dir, std::string& path) {
        path = (dir / "fifo").string();
        if (::mkfifo(path.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo";
        }
        return std::make_unique<FifoFeeder>(path, piece);
    };
}

class EndlessCapture : public ::testing::TestWithParam<EndlessRow> {};

TEST_P(EndlessCapture, IsGivenUpAtTheLimitInBoundedMemory) {
    TempDir dir;
    std::string path;
    const auto feeder = GetParam().make(dir, path);
    // A heap cap well above the bound below, so that a tool that reads without end fails here
    // instead of taking the machine's memory; the sanitizers' own mappings do not fit under it.
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t cap = 0;
#else
    const rlim_t cap = 512 * 1024 * 1024;
#endif
    const auto outcome = RunCardTool(dir, {"decode", path}, cap);
    EXPECT_EQ(outcome.exit, kBadFile) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "too large: more than 16 MiB")) << outcome.err;
    // The samples up to the limit (a byte each) and their vector's last doubling; the reading
    // stops before any demodulation. 26 times the file was what slurping it cost. The address
    // sanitizer's shadow and quarantine count in its resident size, so there only the ending is
    // checked.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(outcome.maxRssKib * 1024, static_cast<long>(3 * transponder::kMaxCaptureFileBytes));
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, EndlessCapture,
                         ::testing::Values(EndlessRow{"SparseFileOf100MB",
                                                      [](const TempDir& dir, std::string& path) {
                                                          path = (dir / "sparse.bin").string();
                                                          testing::WriteText(path, "");
                                                          std::filesystem::resize_file(path,
                                                                                       100'000'000);
                                                          return std::unique_ptr<FifoFeeder>();
                                                      }},
                                           EndlessRow{"DevZero",
                                                      [](const TempDir&, std::string& path) {
                                                          path = "/dev/zero";
                                                          return std::unique_ptr<FifoFeeder>();
                                                      }},
                                           EndlessRow{"FifoOfSamples", Fifo("1\n-1\n")},
                                           EndlessRow{"FifoOfRawBytes",
                                                      Fifo(std::string("\x01\xFF", 2))}),
                         [](const auto& row) { return std::string(row.param.name); });

// An allocation that fails is its own status, never "no card".
TEST(CardToolDecode, OutOfMemoryIsItsOwnStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps more than any heap cap allows";
#endif
    TempDir dir;
    const auto path = dir / "raw.bin";
    testing::WriteText(path, std::string(transponder::kMaxCaptureFileBytes, '\x01'));
    const auto outcome = RunCardTool(dir, {"decode", "DIR/raw.bin"}, 8 * 1024 * 1024);
    EXPECT_EQ(outcome.exit, kOutOfMemory) << outcome.err;
    EXPECT_EQ(outcome.err, "velmora-card: out of memory\n");
}

}  // namespace
}  // namespace velmora
