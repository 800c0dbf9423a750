#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "TempDir.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator{}));
}

TEST(AtomicFileTest, InterruptedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const auto file = dir / "velmora.ini";
    WriteText(file, "old content\n");
    // The new content is half written when the disk gives out.
    const auto failHalfway = [](int fd, std::string_view data) {
        WriteAll(fd, data.substr(0, data.size() / 2));
        throw std::system_error(ENOSPC, std::generic_category(), "write");
    };
    EXPECT_THROW(ReplaceFileAtomically(file, "new content, rather longer\n", failHalfway),
                 std::system_error);
    EXPECT_EQ(ReadText(file), "old content\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFileTest, ReplacesContentAndKeepsPermissions) {
    TempDir dir;
    const auto file = dir / "velmora.ini";
    WriteText(file, "old\n");
    ::chmod(file.c_str(), 0640);
    ReplaceFileAtomically(file, "new\n");
    EXPECT_EQ(ReadText(file), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

}  // namespace
}  // namespace velmora
