// What each system's own file of a seam must do alike: the same cases run on Linux and, cross-
// built, under Wine, so that the Windows files answer to the same table as the POSIX ones.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "AtomicFile.h"
#include "ExchangeLog.h"
#include "ProgramPath.h"
#include "RunFolderLock.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

TEST(PlatformSeamsTest, TheProgramFileIsThisTestProgram) {
    const auto program = ProgramFilePath();
    EXPECT_TRUE(program.is_absolute()) << Utf8Path(program);
    EXPECT_EQ(program.stem().string(), "velmora_platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(program));
}

TEST(PlatformSeamsTest, ARunFolderIsOneHoldersUntilItLetsGo) {
    const TempDir dir;
    const auto lockFile = dir / "velmora.lock";
    {
        const RunFolderLock first(lockFile);
        ASSERT_EQ(first.state(), RunFolderLock::State::Held);
        const RunFolderLock second(lockFile);
        EXPECT_EQ(second.state(), RunFolderLock::State::Busy);
    }
    const RunFolderLock again(lockFile);
    EXPECT_EQ(again.state(), RunFolderLock::State::Held) << "the first holder's end frees it";
}

struct ReplaceCase {
    const char* name;
    const char* before;  // nullptr: no file yet
    std::string content;
};

void PrintTo(const ReplaceCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, TheNewContentTakesThePlaceAndNothingIsLeftBeside) {
    const TempDir dir;
    const auto file = dir / "velmora.ini";
    if (GetParam().before != nullptr) {
        WriteText(file, GetParam().before);
    }
    ReplaceFileAtomically(file, GetParam().content);
    EXPECT_EQ(ReadFileIfExists(file), GetParam().content);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceTest,
    ::testing::Values(ReplaceCase{"NewFile", nullptr, "[Common]\r\nPort=2\r\n"},
                      ReplaceCase{"Longer", "[Common]\nPort=1\n", "[Common]\nPort=1\nLocked=0\n"},
                      ReplaceCase{"Shorter", "[Common]\nPort=1\nLocked=0\n", "[Common]\n"},
                      ReplaceCase{"EveryByte", "x", std::string("\0\r\n\x1A\xFF\xCD\xE0", 7)},
                      ReplaceCase{"Emptied", "[Common]\n", ""}),
    [](const auto& row) { return row.param.name; });

TEST(PlatformSeamsTest, AReadOnlyFileIsNeitherReplacedNorTouched) {
    const TempDir dir;
    const auto file = dir / "velmora.ini";
    WriteText(file, "[Common]\nPort=1\n");
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_THROW(ReplaceFileAtomically(file, "[Common]\nPort=2\n"), std::system_error);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(ReadFileIfExists(file), "[Common]\nPort=1\n");
}

TEST(PlatformSeamsTest, AMissingFileReadsAsNothing) {
    const TempDir dir;
    EXPECT_EQ(ReadFileIfExists(dir / "none.ini"), "");
}

TEST(PlatformSeamsTest, OneWriterOfAFolderAtATime) {
    const TempDir dir;
    {
        const FolderWriteLock first(dir.path());
        EXPECT_THROW(FolderWriteLock(dir.path(), std::chrono::milliseconds(0)), std::system_error);
    }
    EXPECT_NO_THROW(FolderWriteLock(dir.path(), std::chrono::milliseconds(0)));
}

TEST(PlatformSeamsTest, TheLogTurnsOverAndGoesOnInANewFile) {
    const TempDir dir;
    const auto file = dir / "velmora.log";
    device::ExchangeLog log;
    log.Configure({file, "", "> ", "< ", 40});
    log.Note("first line, long enough");
    log.Flush();
    log.Note("second line, long enough");
    log.Flush();  // past 40 bytes: the first file becomes velmora.log.1
    auto rotated = file;
    rotated += ".1";
    EXPECT_EQ(ReadText(rotated), "! note: first line, long enough\n");
    EXPECT_EQ(ReadText(file), "! note: second line, long enough\n");
    log.Note("third line, long enough!");
    log.Flush();  // and again, replacing the older turn-over
    EXPECT_EQ(ReadText(rotated), "! note: second line, long enough\n");
    EXPECT_EQ(ReadText(file), "! note: third line, long enough!\n");
}

TEST(PlatformSeamsTest, ALogDeletedBehindItsBackStartsAgain) {
    const TempDir dir;
    const auto file = dir / "velmora.log";
    device::ExchangeLog log;
    log.Configure({file, "", "> ", "< "});
    log.Note("one");
    log.Flush();
    std::filesystem::remove(file);
    log.Note("two");
    log.Flush();
    EXPECT_EQ(ReadText(file), "! note: two\n");
}

}  // namespace
}  // namespace velmora
