// The virtual reader-writer as a process of its own: every end it can see coming takes its link
// and lock file away; an end it cannot see (SIGKILL) leaves them, and the library then refuses the
// link instead of writing into whatever terminal now carries its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Device.h"
#include "ForeignTerminal.h"
#include "PortLock.h"
#include "ReaderSetup.h"
#include "TempDir.h"

extern char** environ;

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ForeignTerminal;
using testing::ReadText;
using testing::TempDir;

// Generous: the reader-writer starts or ends in milliseconds on an idle machine.
constexpr auto kPatience = std::chrono::seconds(20);

template <typename Condition>
bool WaitFor(Condition condition) {
    const auto giveUp = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// velmora-sim linked as <folder>/COM5, its console on a pipe.
class SimProcess {
  public:
    SimProcess(const std::filesystem::path& link, std::vector<std::string> extra = {}) {
        int console[2];
        if (::pipe2(console, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, console[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The reader-writer keeps a signal its starter ignores ignored (as under nohup); a
        // test run in the background must not hand it that.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            sigaddset(&signals, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &signals);
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> args = {VELMORA_SIM_PROGRAM, "--quiet", "--link", link.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ::close(console[0]);
        console_ = console[1];
        if (error != 0) {
            ::close(console_);
            throw std::system_error(error, std::generic_category(), "posix_spawn");
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() {
        if (pid_ > 0 && !Ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(console_);
    }

    pid_t pid() const { return pid_; }
    void Type(const std::string& line) {
        [[maybe_unused]] const auto written = ::write(console_, line.data(), line.size());
    }

    // The wait status once the process has ended, or nothing after kPatience.
    std::optional<int> Wait() {
        if (!WaitFor([this] { return Ended(); })) {
            return std::nullopt;
        }
        return status_;
    }

  private:
    bool Ended() {
        if (status_) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return status_.has_value();
    }

    pid_t pid_ = -1;
    int console_ = -1;
    std::optional<int> status_;
};

// Up and serving: the link stands and its lock is held.
bool Serving(const std::filesystem::path& link) {
    return WaitFor([&] {
        return std::filesystem::is_symlink(link) &&
               protocol::ProbePortLock(protocol::PortLockFile(link)).held;
    });
}

struct ExitCase {
    const char* name;
    std::vector<std::string> extra;  // more options ("GO" in them stands for the go file)
    std::function<void(SimProcess&, const std::filesystem::path& go)> end;
};

void PrintTo(const ExitCase& row, std::ostream* out) {
    *out << row.name;
}

class SimExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SimExitTest, TakesItsLinkAndLockFileAlong) {
    TempDir dir;
    const auto link = dir / "COM5";
    const auto go = dir / "go";
    // A program for --run that lasts until the test lets it end.
    const auto program = dir / "program";
    testing::WriteText(program,
                       "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto extra = GetParam().extra;
    for (auto& arg : extra) {
        if (arg == "PROGRAM") {
            arg = program.string();
        }
    }

    SimProcess sim(link, extra);
    ASSERT_TRUE(Serving(link));
    GetParam().end(sim, go);
    const auto status = sim.Wait();
    ASSERT_TRUE(status.has_value()) << "the reader-writer did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal it should have caught";
    EXPECT_FALSE(Exists(link)) << "link left behind";
    EXPECT_FALSE(Exists(protocol::PortLockFile(link))) << "lock file left behind";
}

std::function<void(SimProcess&, const std::filesystem::path&)> Signal(int signal) {
    return [signal](SimProcess& sim, const auto&) { ::kill(sim.pid(), signal); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimExitTest,
    ::testing::Values(
        ExitCase{"Sigint", {}, Signal(SIGINT)}, ExitCase{"Sigterm", {}, Signal(SIGTERM)},
        ExitCase{"Sighup", {}, Signal(SIGHUP)}, ExitCase{"Sigquit", {}, Signal(SIGQUIT)},
        ExitCase{"QuitOnTheConsole", {}, [](SimProcess& sim, const auto&) { sim.Type("quit\n"); }},
        ExitCase{"RunProgramEnds",
                 {"--run", "PROGRAM"},
                 [](SimProcess&, const auto& go) { testing::WriteText(go, ""); }}),
    [](const auto& row) { return row.param.name; });

// Commands given with -e print their results under --quiet too, as those typed on the console do:
// the blocks of a `dump` asked for on the command line.
TEST(SimCommandLineTest, QuietStillPrintsWhatItsCommandsShow) {
    TempDir dir;
    const std::string command = std::string(VELMORA_SIM_PROGRAM) + " --quiet --link " +
                                (dir / "COM7").string() +
                                " --blank 5557 -e dump --run /bin/true </dev/null 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
        output += chunk.data();
    }
    EXPECT_NE(output.find("B0 "), std::string::npos) << output;
    EXPECT_NE(output.find("B7 "), std::string::npos) << output;
}

TEST(SimKillTest, LinkLeftBySigkillIsRefusedEvenOnceItsNumberIsTakenAgain) {
    TempDir dir;
    const auto link = dir / "COM5";
    std::filesystem::path target;
    {
        SimProcess sim(link);
        ASSERT_TRUE(Serving(link));
        target = std::filesystem::read_symlink(link);
        ::kill(sim.pid(), SIGKILL);
        ASSERT_TRUE(sim.Wait().has_value());
    }
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << "SIGKILL cannot be caught: the link stays";
    ASSERT_TRUE(std::filesystem::exists(protocol::PortLockFile(link)));
    EXPECT_FALSE(protocol::ProbePortLock(protocol::PortLockFile(link)).held);

    // Another program's terminal gets the freed number, as the lowest free one. Terminals other
    // programs open meanwhile may take it first; then the link simply leads nowhere.
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(target); }));
    std::vector<std::unique_ptr<ForeignTerminal>> terminals;
    ForeignTerminal* reused = nullptr;
    for (int i = 0; i < 16 && reused == nullptr; ++i) {
        terminals.push_back(std::make_unique<ForeignTerminal>());
        if (terminals.back()->path() == target) {
            reused = terminals.back().get();
        }
    }

    int lookups = 0;
    device::Device device(dir.path(), [&] {
        ++lookups;
        return std::vector<std::string>{};
    });
    device.SetPortParams({sizeof(TPortParams), 5, {}, 9600, 500, 150, 60});
    device.SetLogParams(MakeLogParams(dir / "velmora.log"));
    std::array<std::uint8_t, 6> response{};
    std::int32_t length = 6;
    EXPECT_EQ(device.Exchange(0x10, 0, nullptr, &length, response.data()), 254);
    EXPECT_EQ(lookups, 0);
    const auto log = ReadText(dir / "velmora.log");
    std::cout << "[ note     ] " << target.string()
              << (reused != nullptr ? " went to another terminal\n" : " was not reused\n");
    if (reused != nullptr) {
        EXPECT_TRUE(reused->SettingsUnchanged());
        EXPECT_EQ(reused->Written(), "");
        EXPECT_NE(log.find("nobody holds COM5.lock"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("leads nowhere"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace velmora
