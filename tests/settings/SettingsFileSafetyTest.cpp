// What administrators and careless operators do to a settings file: share it between programs,
// run the program as another user, link it elsewhere, kill a write half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "AtomicFile.h"
#include "Data.h"
#include "Errors.h"
#include "IniDocument.h"
#include "RunFolderLock.h"
#include "TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

constexpr uid_t kNobody = 65534;

struct stat Stat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Runs `body` in a child process and returns its exit code (128 + signal when killed).
int InChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SharedSettingsFileTest, TwoWritersNeverLoseAKey) {
    TempDir dir;
    const auto ini = dir / "velmora.ini";
    WriteText(ini, "[Common]\n");
    constexpr int kRounds = 300;
    const auto writer = [&](bool port) {
        return InChild([&] {
            TData data(ini);
            for (int i = 1; i <= kRounds; ++i) {
                port ? data.SetPort(i) : data.SetCountOk(i);
            }
            return 0;
        });
    };
    const pid_t first = ::fork();
    if (first == 0) {
        ::_exit(writer(true));
    }
    EXPECT_EQ(writer(false), 0);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const IniDocument written(ReadText(ini));
    EXPECT_EQ(written.Get("Common", "Port"), std::to_string(kRounds));
    EXPECT_EQ(written.Get("Common", "CountOk"), std::to_string(kRounds));
}

// A settings file laid out one way or another; after one write it must still be laid out so.
struct LayoutCase {
    const char* name;
    std::function<fs::path(const TempDir&)> arrange;  // returns the path the program uses
    std::function<void(const TempDir&, const fs::path&)> check;
};

class SettingsFileLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SettingsFileLayoutTest, WriteKeepsIt) {
    const TempDir dir;
    const auto& row = GetParam();
    const auto ini = row.arrange(dir);
    TData data(ini);
    data.SetCountOk(42);
    EXPECT_EQ(IniDocument(ReadText(ini)).Get("Common", "CountOk"), "42");
    EXPECT_EQ(IniDocument(ReadText(ini)).Get("Common", "Port"), "3");
    row.check(dir, ini);
}

const auto kSettings = "[Common]\nPort=3\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFileLayoutTest,
    ::testing::Values(
        LayoutCase{"ModeBits",
                   [](const TempDir& dir) {
                       WriteText(dir / "velmora.ini", kSettings);
                       ::chmod((dir / "velmora.ini").c_str(), 0640);
                       return dir / "velmora.ini";
                   },
                   [](const TempDir&, const fs::path& ini) {
                       EXPECT_EQ(Stat(ini).st_mode & 07777, 0640u);
                   }},
        LayoutCase{"SymbolicLinkStaysALink",
                   [](const TempDir& dir) {
                       fs::create_directory(dir / "shared");
                       WriteText(dir / "shared" / "station.ini", kSettings);
                       fs::create_symlink("shared/station.ini", dir / "velmora.ini");
                       return dir / "velmora.ini";
                   },
                   [](const TempDir& dir, const fs::path& ini) {
                       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ini)));
                       EXPECT_EQ(fs::read_symlink(ini), "shared/station.ini");
                       EXPECT_NE(ReadText(dir / "shared" / "station.ini").find("CountOk=42"),
                                 std::string::npos);
                   }},
        LayoutCase{"ChainOfLinks",
                   [](const TempDir& dir) {
                       WriteText(dir / "real.ini", kSettings);
                       fs::create_symlink(dir / "real.ini", dir / "middle.ini");
                       fs::create_symlink("middle.ini", dir / "velmora.ini");
                       return dir / "velmora.ini";
                   },
                   [](const TempDir& dir, const fs::path&) {
                       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "middle.ini")));
                       EXPECT_NE(ReadText(dir / "real.ini").find("CountOk=42"), std::string::npos);
                   }},
        LayoutCase{"HardLinksShareTheContent",
                   [](const TempDir& dir) {
                       WriteText(dir / "velmora.ini", kSettings);
                       fs::create_hard_link(dir / "velmora.ini", dir / "backup-name.ini");
                       return dir / "velmora.ini";
                   },
                   [](const TempDir& dir, const fs::path& ini) {
                       EXPECT_EQ(Stat(ini).st_nlink, 2u);
                       EXPECT_EQ(ReadText(dir / "backup-name.ini"), ReadText(ini));
                   }},
        LayoutCase{"OwnerKeptWhenRootWrites",
                   [](const TempDir& dir) {
                       WriteText(dir / "velmora.ini", kSettings);
                       if (::geteuid() == 0) {
                           EXPECT_EQ(::chown((dir / "velmora.ini").c_str(), kNobody, kNobody), 0);
                       }
                       ::chmod((dir / "velmora.ini").c_str(), 0640);
                       return dir / "velmora.ini";
                   },
                   [](const TempDir&, const fs::path& ini) {
                       const auto written = Stat(ini);
                       EXPECT_EQ(written.st_uid, ::geteuid() == 0 ? kNobody : ::geteuid());
                       EXPECT_EQ(written.st_gid, ::geteuid() == 0 ? kNobody : ::getegid());
                       EXPECT_EQ(written.st_mode & 07777, 0640u);
                   }}),
    [](const auto& row) { return row.param.name; });

TEST(SettingsFileLayoutTest, DanglingLinkGetsItsTargetCreated) {
    const TempDir dir;
    fs::create_symlink("settings/velmora.ini", dir / "velmora.ini");
    fs::create_directory(dir / "settings");
    TData data(dir / "velmora.ini");
    data.SetPort(5);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "velmora.ini")));
    EXPECT_EQ(IniDocument(ReadText(dir / "settings" / "velmora.ini")).Get("Common", "Port"), "5");
}

// Runs `body` as an unprivileged user in a child; skipped where the test cannot become one.
int AsUnprivilegedUser(const std::function<int()>& body) {
    return InChild([&] {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            return 98;
        }
        return body();
    });
}

TEST(SettingsFilePermissionTest, FileTheUserMayNotWriteIsRefusedThoughTheFolderIsOpen) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to another user";
    }
    const TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const auto ini = dir / "velmora.ini";
    WriteText(ini, kSettings);
    ::chmod(ini.c_str(), 0644);  // root's, readable by all, writable by root only
    const int code = AsUnprivilegedUser([&] {
        TData data(ini);
        try {
            data.SetPort(9);
        } catch (const Error& error) {
            return std::string(error.what()) == "Unable to write to " + ini.string() ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadText(ini), kSettings);
    EXPECT_EQ(Stat(ini).st_uid, 0u);
}

TEST(SettingsFilePermissionTest, UnreadableFileIsReportedAndNeverOverwritten) {
    const TempDir dir;
    // A folder where the file should be cannot be read by anyone, root included.
    fs::create_directory(dir / "velmora.ini");
    TData data(dir / "velmora.ini");
    EXPECT_FALSE(data.LoadFailure().empty());
    EXPECT_EQ(data.Port(), 1);
    EXPECT_THROW(data.SetPort(4), Error);

    if (::geteuid() == 0) {
        const TempDir open;
        ::chmod(open.path().c_str(), 0777);
        WriteText(open / "velmora.ini", kSettings);
        ::chmod((open / "velmora.ini").c_str(), 0600);
        EXPECT_EQ(AsUnprivilegedUser([&] {
                      const TData other(open / "velmora.ini");
                      return other.LoadFailure() == "Permission denied" ? 0 : 1;
                  }),
                  0);
    }
}

TEST(SettingsFilePermissionTest, NewFilesAreGroupWritableWhateverTheUmask) {
    const TempDir dir;
    EXPECT_EQ(InChild([&] {
                  ::umask(077);
                  TData(dir / "velmora.ini").SetPort(2);
                  const RunFolderLock lock(dir / "velmora.lock");
                  return lock.state() == RunFolderLock::State::Held ? 0 : 1;
              }),
              0);
    EXPECT_EQ(Stat(dir / "velmora.ini").st_mode & 07777, 0664u);
    EXPECT_EQ(Stat(dir / "velmora.lock").st_mode & 07777, 0664u);
}

TEST(LeftoverTemporariesTest, OnlyTheWritesDebrisGoes) {
    const TempDir dir;
    WriteText(dir / "velmora.ini", kSettings);
    for (const char* name : {"velmora.ini.Ab12Cd", "velmora.ini.zzzzzz", "velmora.ini.lock",
                             "velmora.ini.1234567", "velmora.log.Ab12Cd", "other.ini.Ab12Cd"}) {
        WriteText(dir / name, "x");
    }
    RemoveLeftoverTemporaries(dir / "velmora.ini");
    EXPECT_FALSE(fs::exists(dir / "velmora.ini.Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir / "velmora.ini.zzzzzz"));
    for (const char* kept : {"velmora.ini", "velmora.ini.lock", "velmora.ini.1234567",
                             "velmora.log.Ab12Cd", "other.ini.Ab12Cd"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

TEST(LeftoverTemporariesTest, KilledWritesLeaveNothingAfterTheNextStart) {
    const TempDir dir;
    const auto ini = dir / "velmora.ini";
    WriteText(ini, kSettings);
    for (int round = 0; round < 10; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            TData data(ini);
            for (int i = 0;; ++i) {
                data.SetCountOk(i);
            }
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 500));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    RemoveLeftoverTemporaries(ini);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    EXPECT_EQ(IniDocument(ReadText(ini)).Get("Common", "Port"), "3");
}

TEST(KilledBatchTest, ValuesWrittenTogetherAreNeverFoundApart) {
    // The number a card got and the count that includes it go to the file together: a program
    // killed at any moment leaves both from the same card, never a number stepped on without its
    // count.
    const TempDir dir;
    const auto ini = dir / "velmora.ini";
    WriteText(ini, "[Common]\nPort=3\nCountOk=0\n[EM4100]\nNumber=0\n");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TData data(ini);
            for (;;) {
                TData::Batch batch(data);
                data.SetNumber(ctEM4100, static_cast<std::uint16_t>(data.GetNumber(ctEM4100) + 1));
                data.SetCountOk(data.CountOk() + 1);
                batch.Commit();
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 700));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        const TData written(ini);
        EXPECT_EQ(written.Port(), 3);
        EXPECT_EQ(written.CountOk() & 0xFFFF, written.GetNumber(ctEM4100)) << "round " << round;
    }
}

TEST(RunFolderLockTest, SecondProgramIsTurnedAwayUntilTheFirstEnds) {
    const TempDir dir;
    const auto lockFile = dir / "velmora.lock";
    {
        const RunFolderLock first(lockFile);
        EXPECT_EQ(first.state(), RunFolderLock::State::Held);
        EXPECT_EQ(InChild([&] {
                      return RunFolderLock(lockFile).state() == RunFolderLock::State::Busy ? 0 : 1;
                  }),
                  0);
    }
    EXPECT_EQ(RunFolderLock(lockFile).state(), RunFolderLock::State::Held);
}

TEST(RunFolderLockTest, KilledProgramDoesNotBlockTheNextStart) {
    const TempDir dir;
    const auto lockFile = dir / "velmora.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const RunFolderLock held(lockFile);
        const char state = held.state() == RunFolderLock::State::Held ? 'H' : '?';
        (void)::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'H');
    EXPECT_EQ(RunFolderLock(lockFile).state(), RunFolderLock::State::Busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(RunFolderLock(lockFile).state(), RunFolderLock::State::Held);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace velmora
