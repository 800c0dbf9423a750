#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "FileDescriptor.h"
#include "PortName.h"
#include "TempDir.h"

namespace velmora {
namespace {

// A program folder of its own with a ports/ folder, where COMn entries name any device.
class PortLookUpTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(dir_ / "ports"); }

    std::filesystem::path Program() const { return dir_ / "velmora"; }
    void Entry(int number, const std::filesystem::path& leadsTo) const {
        std::filesystem::create_symlink(leadsTo, dir_ / "ports" / ("COM" + std::to_string(number)));
    }

    testing::TempDir dir_;
};

TEST_F(PortLookUpTest, EntryToADeviceIsThatDevice) {
    Entry(2, "/dev/null");
    const auto facts = LookUpPort(2, Program());
    EXPECT_TRUE(facts.present);
    EXPECT_EQ(facts.name, "ports/COM2 → /dev/null");
    EXPECT_FALSE(facts.usb);
    EXPECT_EQ(PortLabel(facts), "ports/COM2 → /dev/null");
}

TEST_F(PortLookUpTest, EntryLeadingNowhereIsNoPort) {
    Entry(3, dir_ / "gone");
    const auto facts = LookUpPort(3, Program());
    EXPECT_FALSE(facts.present);
    EXPECT_NE(facts.problem.find("leads nowhere"), std::string::npos) << facts.problem;
    EXPECT_EQ(PortLabel(facts), "нет такого порта");
}

// A pseudo-terminal that nobody serves through a lock file and no session owns is a serial
// bridge's, which the library opens; one whose lock file nobody holds is a dead server's.
TEST_F(PortLookUpTest, PseudoTerminalIsOfferedOnlyWhenTheLibraryWouldOpenIt) {
    const FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const std::filesystem::path terminal = ::ptsname(master.get());
    Entry(4, terminal);
    const auto bridge = LookUpPort(4, Program());
    EXPECT_TRUE(bridge.present) << bridge.problem;
    EXPECT_EQ(bridge.name, "ports/COM4 → " + terminal.string());

    testing::WriteText(dir_ / "ports" / "COM4.lock", terminal.string() + "\n");
    const auto stale = LookUpPort(4, Program());
    EXPECT_FALSE(stale.present);
    EXPECT_NE(stale.problem.find("stale link"), std::string::npos) << stale.problem;
}

}  // namespace
}  // namespace velmora
