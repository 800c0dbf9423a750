// The demo's first run: a run folder without settings starts with EM-Marine selected and unlocked,
// so that the card on the virtual reader is read at once; settings already there stay untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Data.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

int RunDemoSettings(const std::filesystem::path& runFolder, const std::string& extra = {}) {
    const auto command = std::string("'") + VELMORA_DEMO_SETTINGS + "' '" + runFolder.string() +
                         "' " + extra + " >/dev/null";
    return std::system(command.c_str());
}

TEST(DemoSettingsTest, NewRunFolderReadsEmMarineUnlocked) {
    TempDir run;
    ASSERT_EQ(RunDemoSettings(run.path()), 0);
    const TData data(run / "velmora.ini");
    EXPECT_EQ(data.CurrentCardType(), ctEM4100);
    EXPECT_FALSE(data.Locked());
    EXPECT_EQ(data.Port(), 1) << "the demo's reader is linked as COM1";
    EXPECT_LE(data.ReadInterval(), 3000);
    // The next code to write follows the card the demo lays on the reader (00 12 34, 1000).
    EXPECT_EQ(data.GetFacility(ctEM4100, 2), 0x12);
    EXPECT_EQ(data.GetFacility(ctEM4100, 3), 0x34);
    EXPECT_EQ(data.GetNumber(ctEM4100), 1001);
}

TEST(DemoSettingsTest, ADevicesDemoNamesItsCardFlag) {
    TempDir run;
    // The Flipper Zero's demo: a 5557 blank without password, the only kind that device writes.
    ASSERT_EQ(RunDemoSettings(run.path(), "CardFlag=96"), 0);
    const TData data(run / "velmora.ini");
    EXPECT_EQ(data.CardFlag(), 0x60);
    EXPECT_EQ(data.CurrentCardType(), ctEM4100);
    EXPECT_FALSE(data.Locked());
}

TEST(DemoSettingsTest, ExistingSettingsAreLeftAsTheyAre) {
    TempDir run;
    const std::string own = "[Common]\nLocked=1\nPort=3\n";
    WriteText(run / "velmora.ini", own);
    ASSERT_EQ(RunDemoSettings(run.path()), 0);
    EXPECT_EQ(ReadText(run / "velmora.ini"), own);
}

}  // namespace
}  // namespace velmora
