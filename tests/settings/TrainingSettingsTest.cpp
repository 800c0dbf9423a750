#include <gtest/gtest.h>

#include <string>

#include "Data.h"
#include "Errors.h"
#include "IniDocument.h"
#include "TempDir.h"
#include "TrainingSettings.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Settings an operator relies on, around a [Reader] section that `reader` completes.
std::string RealIni(const std::string& reader) {
    return "; the station's settings\n[Common]\nPort=4\nTotalTimeout=300\nNextCharTimeout=120\n"
           "CardFlag=97\nCountOk=1234\n[EM4100]\nFacility1=1\nNumber=4321\n[Reader]\n"
           "Password=51243648\n" +
           reader + "[Register]\nDriver=QPSQL\nService=office\n";
}

struct WayRow {
    const char* name;
    std::string readerLines;  // the [Reader] Device line of the real file, if any
    const char* deviceAfterLeaving;
};

class TrainingWayTest : public ::testing::TestWithParam<WayRow> {
  protected:
    TempDir dir_;
    std::filesystem::path Ini() const { return dir_ / "velmora.ini"; }
    TrainingFiles Files() const { return TrainingFiles::For(dir_ / "velmora"); }
};

// In and out again: only [Reader] Device changes, and on the way back it names the device it
// named before; every other line of the file is as it was.
TEST_P(TrainingWayTest, KeepsEveryOtherSetting) {
    const auto& row = GetParam();
    const auto before = RealIni(row.readerLines);
    WriteText(Ini(), before);

    EnterTraining(Ini(), Files());
    const IniDocument during(ReadText(Ini()));
    EXPECT_TRUE(NamesTrainingReader(TData(Ini())));
    for (const auto& [section, key] : {std::pair{"Common", "Port"},
                                       {"Common", "CountOk"},
                                       {"Common", "CardFlag"},
                                       {"EM4100", "Number"},
                                       {"Reader", "Password"},
                                       {"Register", "Service"}}) {
        EXPECT_EQ(during.Get(section, key), IniDocument(before).Get(section, key)) << key;
    }

    LeaveTraining(Ini());
    auto expected = IniDocument(before);
    expected.Set("Reader", "Device", row.deviceAfterLeaving);
    const IniDocument after(ReadText(Ini()));
    EXPECT_EQ(after.Get("Reader", "Device").value_or(""), row.deviceAfterLeaving);
    EXPECT_FALSE(NamesTrainingReader(TData(Ini())));
    // Nothing but the device, and the note of the way back, differs from the file before.
    auto withoutNote = ReadText(Ini());
    if (const auto note = withoutNote.find("[Training]"); note != std::string::npos) {
        withoutNote.erase(note);
    }
    EXPECT_EQ(withoutNote, expected.ToString());
}

INSTANTIATE_TEST_SUITE_P(
    TrainingSettings, TrainingWayTest,
    ::testing::Values(WayRow{"ANamedDeviceComesBack", "Device=chameleon\n", "chameleon"},
                      WayRow{"NoDeviceComesBackAsAuto", "", "auto"},
                      WayRow{"TheDeviceKeepsItsSpelling", "Device=  Proxmark3 \n", "Proxmark3"},
                      WayRow{"SetByHandGoesBackToAuto", "Device=VIRTUAL\n", "auto"}),
    [](const auto& row) { return std::string(row.param.name); });

class TrainingFilesTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::filesystem::path Ini() const { return dir_ / "velmora.ini"; }
    TrainingFiles Files() const { return TrainingFiles::For(dir_ / "velmora"); }
};

TEST_F(TrainingFilesTest, LieBesideTheProgramsOwn) {
    const auto files = TrainingFiles::For(std::filesystem::path("/opt/velmora/velmora.exe"));
    EXPECT_EQ(files.settings, "/opt/velmora/velmora-training.ini");
    EXPECT_EQ(files.cardRegister, "/opt/velmora/velmora-training.db");
    EXPECT_EQ(files.log, "/opt/velmora/velmora-training.log");
}

// The first training starts from the station's numbers and settings, with no good write counted;
// a later one goes on from where training stopped.
TEST_F(TrainingFilesTest, TheTrainingFileStartsAsACopyAndIsKept) {
    WriteText(Ini(), RealIni("Device=native\n"));
    EnterTraining(Ini(), Files());
    TData training(Files().settings);
    EXPECT_EQ(training.CountOk(), 0);
    EXPECT_EQ(training.GetNumber(ctEM4100), 4321);
    EXPECT_EQ(training.CardFlag(), 97);
    training.SetNumber(ctEM4100, 4400);

    LeaveTraining(Ini());
    EnterTraining(Ini(), Files());
    EXPECT_EQ(TData(Files().settings).GetNumber(ctEM4100), 4400);
    EXPECT_EQ(TData(Ini()).GetNumber(ctEM4100), 4321);
    EXPECT_EQ(TData(Ini()).CountOk(), 1234);
}

TEST_F(TrainingFilesTest, AnIniFileThatCannotBeWrittenStaysAsItWas) {
    const auto before = RealIni("Device=native\n");
    WriteText(Ini(), before);
    std::filesystem::permissions(Ini(),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    try {
        EnterTraining(Ini(), Files());
        FAIL() << "training began on a file that cannot be written";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + Ini().string());
    }
    EXPECT_EQ(ReadText(Ini()), before);
    EXPECT_FALSE(NamesTrainingReader(TData(Ini())));
}

}  // namespace
}  // namespace velmora
