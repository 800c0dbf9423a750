// The port named is the port opened, or none: what stands as ports/COMn decides alone, also once
// it has gone away; a link to a pseudo-terminal counts while a live virtual reader-writer holds
// its lock file, or, with no lock file at all, while no session owns the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <thread>

#include "Device.h"
#include "ForeignTerminal.h"
#include "PortLock.h"
#include "ReaderSetup.h"
#include "SessionLeader.h"
#include "SimFixture.h"
#include "TempDir.h"

extern char** environ;

namespace velmora {
namespace {

using device::Device;
using protocol::PortLockFile;
using protocol::PortLockHolder;
using testing::ForeignTerminal;
using testing::ReadText;
using testing::SessionLeader;
using testing::TempDir;

constexpr int kCom = 4;
const std::vector<std::uint8_t> kEmCode = {0x01, 0x02, 0x03, 0x04, 0xD2};

sim::Transponder CodedCard() {
    return sim::MakeCoded(sim::Format::EmMarine, {0x01, 0x02, 0x03, 1234});
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TPortParams Port(std::uint8_t number) {
    return TPortParams{sizeof(TPortParams), number, {}, 9600, 500, 150, 60};
}

std::uint8_t ReadCard(Device& device, std::vector<std::uint8_t>* code = nullptr) {
    std::array<std::uint8_t, 6> response{};
    std::int32_t length = static_cast<std::int32_t>(response.size());
    const auto result = device.Exchange(0x10, 0, nullptr, &length, response.data());
    if (code != nullptr) {
        code->assign(response.begin(), response.begin() + length);
    }
    return result;
}

// A Device whose system ports are a second terminal standing in for the machine's first serial
// port, and which counts how often it is asked for them.
class PortChoiceTest : public ::testing::Test {
  protected:
    PortChoiceTest()
        : device_(ports_.path(),
                  [this] {
                      ++systemPortLookups_;
                      return std::vector<std::string>(kCom, systemPort_.path());
                  }),
          link_(ports_ / ("COM" + std::to_string(kCom))) {
        device_.SetPortParams(Port(kCom));
        device_.SetLogParams(MakeLogParams(logDir_ / "velmora.log"));
    }

    std::string Log() const { return ReadText(logDir_ / "velmora.log"); }

    // Nothing reached the system's port: neither asked for nor written to.
    void ExpectSystemPortUntouched() {
        EXPECT_EQ(systemPortLookups_, 0) << "the system's ports were listed";
        EXPECT_TRUE(systemPort_.Written(std::chrono::milliseconds(0)).empty());
        EXPECT_TRUE(systemPort_.SettingsUnchanged());
    }

    TempDir ports_;
    TempDir logDir_;
    ForeignTerminal systemPort_;
    int systemPortLookups_ = 0;
    Device device_;
    std::filesystem::path link_;
};

TEST_F(PortChoiceTest, WithoutAnEntryTheSystemsNthPortIsUsed) {
    // The counterpart of every case below: only the absence of ports/COMn lets the system's
    // ports stand in.
    EXPECT_EQ(ReadCard(device_), 255) << "nobody answers on the stand-in";
    EXPECT_EQ(systemPortLookups_, 1);
    EXPECT_FALSE(systemPort_.Written().empty());
}

struct StaleCase {
    const char* name;
    // Makes ports/COMn (and maybe its lock file) for the terminal; returns what must stay alive
    // while the exchange runs.
    std::function<std::shared_ptr<void>(const std::filesystem::path& link,
                                        const ForeignTerminal& terminal)>
        arrange;
    const char* logged;  // what the log must say about it
};

void PrintTo(const StaleCase& row, std::ostream* out) {
    *out << row.name;
}

class StaleLinkTest : public PortChoiceTest, public ::testing::WithParamInterface<StaleCase> {};

// Each case leaves a live terminal of another program within reach of ports/COMn (the link
// itself, or the system's port behind it), and none may be touched.
TEST_P(StaleLinkTest, Is254AndTouchesNoTerminal) {
    ForeignTerminal terminal;
    const auto keep = GetParam().arrange(link_, terminal);

    EXPECT_EQ(ReadCard(device_), 254);
    EXPECT_EQ(ReadCard(device_), 254) << "a second try must not fall through either";

    EXPECT_TRUE(terminal.SettingsUnchanged()) << "the terminal was switched to other settings";
    EXPECT_EQ(terminal.Written(), "") << "a request was written into the terminal";
    ExpectSystemPortUntouched();
    EXPECT_NE(Log().find(GetParam().logged), std::string::npos) << Log();
}

std::shared_ptr<void> Nothing() {
    return {};
}

// A live server's lock, but for a terminal other than the one the link leads to.
struct HeldForAnother {
    explicit HeldForAnother(const std::filesystem::path& link)
        : lock(PortLockFile(link), other.path()) {}
    ForeignTerminal other;
    PortLockHolder lock;
};

INSTANTIATE_TEST_SUITE_P(
    Table, StaleLinkTest,
    ::testing::Values(StaleCase{"DanglingLink",
                                [](const auto& link, const auto&) {
                                    std::filesystem::create_symlink(link.parent_path() / "gone",
                                                                    link);
                                    return Nothing();
                                },
                                "leads nowhere"},
                      StaleCase{"LinkToAFreedTerminalNumber",
                                [](const auto& link, const auto&) {
                                    std::filesystem::create_symlink("/dev/pts/2147483647", link);
                                    return Nothing();
                                },
                                "leads nowhere"},
                      StaleCase{"ChainOfLinksThatEndsNowhere",
                                [](const auto& link, const auto&) {
                                    std::filesystem::create_symlink(link.parent_path() / "gone",
                                                                    link.string() + ".next");
                                    std::filesystem::create_symlink(link.string() + ".next", link);
                                    return Nothing();
                                },
                                "leads nowhere"},
                      // A link whose number went to a shell's terminal, with no lock file
                      // (removed by hand, or never made by whoever made the link).
                      StaleCase{"LinkToASessionsTerminalWithoutLockFile",
                                [](const auto& link, const auto& terminal) {
                                    std::filesystem::create_symlink(terminal.path(), link);
                                    return std::shared_ptr<void>(
                                        std::make_shared<SessionLeader>(terminal.path()));
                                },
                                "is the controlling terminal of session"},
                      // What a virtual reader-writer killed outright leaves behind, once its
                      // terminal number has gone to somebody else.
                      StaleCase{"LinkWithALockFileNobodyHolds",
                                [](const auto& link, const auto& terminal) {
                                    std::filesystem::create_symlink(terminal.path(), link);
                                    testing::WriteText(PortLockFile(link), terminal.path() + "\n");
                                    return Nothing();
                                },
                                "nobody holds"},
                      StaleCase{"LockHeldForAnotherTerminal",
                                [](const auto& link, const auto& terminal) {
                                    std::filesystem::create_symlink(terminal.path(), link);
                                    return std::shared_ptr<void>(
                                        std::make_shared<HeldForAnother>(link));
                                },
                                "is held for /dev/pts/"}),
    [](const auto& row) { return row.param.name; });

// A serial bridge (socat, ser2net) makes a pseudo-terminal for a reader elsewhere and knows
// nothing of lock files; its terminal belongs to no session, and is opened.
class BridgeTest : public PortChoiceTest {
  protected:
    // The reader-writer on a terminal of its own, not linked anywhere.
    BridgeTest() : server_(reader_, sim::TimingModel{}) { reader_.PutCard(CodedCard()); }

    void ExpectCardRead() {
        std::vector<std::uint8_t> code;
        EXPECT_EQ(ReadCard(device_, &code), 0) << Log();
        EXPECT_EQ(code, kEmCode);
        EXPECT_FALSE(std::filesystem::exists(PortLockFile(link_)));
        ExpectSystemPortUntouched();
    }

    sim::VirtualReader reader_;
    sim::PtyServer server_;
};

TEST_F(BridgeTest, TerminalOfThisProcessThatNoSessionOwnsReadsCards) {
    std::filesystem::create_symlink(server_.SlavePath(), link_);
    ExpectCardRead();
}

TEST_F(BridgeTest, SocatTerminalReadsCards) {
    // socat's own terminal, joined to the reader-writer's: what a network serial bridge offers.
    std::vector<std::string> args = {"socat", "PTY,link=" + link_.string() + ",rawer",
                                     "FILE:" + server_.SlavePath() + ",rawer,nonblock"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t socat = -1;
    ASSERT_EQ(::posix_spawnp(&socat, "socat", nullptr, nullptr, argv.data(), environ), 0)
        << "socat is needed (tools/install-deps.sh installs it)";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(link_) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(socat, &status, WNOHANG), 0) << "socat ended early";
    ASSERT_TRUE(std::filesystem::exists(link_)) << "socat made no link";
    ExpectCardRead();
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
}

// An entry that went away (its reader-writer ended, a hot-plug script removed it) is the
// operator's port still: no system port stands in, the log says so once, and the entry is used
// again as soon as it is back.
TEST_F(PortChoiceTest, EntryThatGoesAndComesBackIsNeverReplacedByASystemPort) {
    testing::SimFixture sim(ports_.path(), kCom);
    sim.reader().PutCard(CodedCard());
    ASSERT_EQ(ReadCard(device_), 0);

    sim.Stop();
    EXPECT_NE(ReadCard(device_), 0) << "the old line is gone under the open port";
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(ReadCard(device_), 254);
    }
    ExpectSystemPortUntouched();
    EXPECT_EQ(Count(Log(), "is gone; no other port stands in"), 1u) << Log();

    sim.Start();
    std::vector<std::uint8_t> code;
    EXPECT_EQ(ReadCard(device_, &code), 0) << "the entry is back: the next exchange uses it";
    EXPECT_EQ(code, kEmCode);
    ExpectSystemPortUntouched();
}

TEST_F(PortChoiceTest, EntryRemovedUnderAnOpenLineIsNotUsedUntilItIsBack) {
    // The reader-writer keeps serving, but ports/COMn no longer names it.
    testing::SimFixture sim(ports_.path(), kCom);
    sim.reader().PutCard(CodedCard());
    ASSERT_EQ(ReadCard(device_), 0);
    const auto terminal = std::filesystem::read_symlink(link_);
    std::filesystem::remove(link_);

    EXPECT_EQ(ReadCard(device_), 254);
    EXPECT_EQ(sim.server().Requests(), 1) << "a request went to the port no longer named";
    ExpectSystemPortUntouched();

    std::filesystem::create_symlink(terminal, link_);
    EXPECT_EQ(ReadCard(device_), 0);
    EXPECT_EQ(sim.server().Requests(), 2);
}

TEST_F(PortChoiceTest, EntryThatAppearsTakesOverFromTheSystemPort) {
    EXPECT_EQ(ReadCard(device_), 255) << "nobody answers on the stand-in";
    ASSERT_FALSE(systemPort_.Written().empty());

    testing::SimFixture sim(ports_.path(), kCom);
    sim.reader().PutCard(CodedCard());
    EXPECT_EQ(ReadCard(device_), 0) << "the line to the system's port was kept";
    EXPECT_EQ(systemPort_.Written(std::chrono::milliseconds(0)), "");
}

TEST_F(PortChoiceTest, TerminalWhoseLockIsHeldForItIsOpened) {
    // The lock rule admits what it should: a bare terminal whose server holds the lock gets the
    // request, even though nobody answers it.
    ForeignTerminal terminal;
    std::filesystem::create_symlink(terminal.path(), link_);
    PortLockHolder lock(PortLockFile(link_), terminal.path());

    EXPECT_EQ(ReadCard(device_), 255);
    EXPECT_EQ(terminal.Written().substr(0, 1), "\xA5") << "the request did not reach the terminal";
    ExpectSystemPortUntouched();
}

TEST_F(PortChoiceTest, ReaderThatEndsMeanwhileIsNotWrittenTo) {
    // The reader-writer goes away between two exchanges and a foreign terminal takes over the
    // link's target: the line is opened anew, and the lock decides again.
    testing::SimFixture sim(ports_.path(), kCom);
    ASSERT_EQ(ReadCard(device_), protocol::kNackNoCard);
    sim.Stop();
    ForeignTerminal terminal;
    std::filesystem::create_symlink(terminal.path(), link_);
    testing::WriteText(PortLockFile(link_), terminal.path() + "\n");

    // The link now leads to another terminal (the line is let go unwritten, 254), or to the
    // same number again, now the new terminal's: the old line, still open, has hung up (253).
    const auto first = ReadCard(device_);
    EXPECT_TRUE(first == 253 || first == 254) << int{first};
    EXPECT_EQ(ReadCard(device_), 254);
    EXPECT_TRUE(terminal.SettingsUnchanged());
    EXPECT_EQ(terminal.Written(), "");
    ExpectSystemPortUntouched();
}

TEST_F(PortChoiceTest, ReaderWriterTakesOverALinkLeftByAKilledOne) {
    ForeignTerminal terminal;
    std::filesystem::create_symlink(terminal.path(), link_);
    testing::WriteText(PortLockFile(link_), terminal.path() + "\n");

    testing::SimFixture sim(ports_.path(), kCom);
    EXPECT_EQ(ReadCard(device_), protocol::kNackNoCard);
    EXPECT_EQ(terminal.Written(), "");
    EXPECT_EQ(std::filesystem::read_symlink(link_), sim.server().SlavePath());
}

TEST_F(PortChoiceTest, SecondReaderWriterOnTheSameComIsRefused) {
    testing::SimFixture sim(ports_.path(), kCom);
    sim::VirtualReader other;
    EXPECT_THROW({ sim::PtyServer second(other, sim::TimingModel{}, link_); }, std::system_error);
    EXPECT_EQ(std::filesystem::read_symlink(link_), sim.server().SlavePath())
        << "the refused one must leave the link alone";
    EXPECT_EQ(ReadCard(device_), protocol::kNackNoCard) << "the first one still serves";
}

TEST_F(PortChoiceTest, ReaderWriterTakesItsLinkAndLockFileAlongWhenItEnds) {
    {
        testing::SimFixture sim(ports_.path(), kCom);
        ASSERT_TRUE(std::filesystem::is_symlink(link_));
        ASSERT_TRUE(protocol::ProbePortLock(PortLockFile(link_)).held);
    }
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_, error)));
    EXPECT_FALSE(std::filesystem::exists(PortLockFile(link_)));
    EXPECT_EQ(ReadCard(device_), 255) << "with the link gone the system's port stands in";
}

}  // namespace
}  // namespace velmora
