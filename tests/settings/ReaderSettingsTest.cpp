#include <gtest/gtest.h>

#include <string>

#include "Data.h"
#include "IniDocument.h"
#include "ReaderSettings.h"
#include "TempDir.h"

namespace velmora {
namespace {

struct ReaderRow {
    const char* name;
    const char* ini;
    ReaderKind device;
    std::uint32_t password;
    std::size_t problems;
};

class ReaderSettingsTest : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(ReaderSettingsTest, ReadsTheReaderSection) {
    const auto& row = GetParam();
    const auto settings = ReaderSettings::From(IniDocument(row.ini));
    EXPECT_EQ(settings.device, row.device);
    EXPECT_EQ(settings.password, row.password);
    EXPECT_EQ(settings.problems.size(), row.problems);
    // Each is told to the operator too, and no log line carries the password's value.
    EXPECT_EQ(settings.operatorProblems.size(), row.problems);
    for (const auto& problem : settings.problems) {
        EXPECT_EQ(problem.find("Password="), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReaderSettingsTest, ReaderSettingsTest,
    ::testing::Values(
        ReaderRow{"NoSectionIsAutoWithoutPassword", "[Common]\nPort=3\n", ReaderKind::Auto, 0, 0},
        ReaderRow{"Proxmark3WithPassword", "[Reader]\nDevice=proxmark3\nPassword=51243648\n",
                  ReaderKind::Proxmark3, 0x51243648, 0},
        ReaderRow{"CaseAndSpacesDoNotMatter", "[reader]\ndevice = Native \npassword=a1B2c3D4\n",
                  ReaderKind::Native, 0xA1B2C3D4, 0},
        ReaderRow{"Chameleon", "[Reader]\nDevice=chameleon\n", ReaderKind::Chameleon, 0, 0},
        ReaderRow{"TheTrainingReader", "[Reader]\nDevice=Virtual\n", ReaderKind::Virtual, 0, 0},
        ReaderRow{"UnknownDeviceIsAutoWithAProblem", "[Reader]\nDevice=acr122\n", ReaderKind::Auto,
                  0, 1},
        ReaderRow{"ShortPasswordIsTheDefault", "[Reader]\nPassword=1234\n", ReaderKind::Auto, 0, 1},
        ReaderRow{"PasswordWithAPrefixIsRefused", "[Reader]\nPassword=0x123456\n", ReaderKind::Auto,
                  0, 1},
        ReaderRow{"NonHexPasswordIsTheDefault", "[Reader]\nDevice=proxmark3\nPassword=1234567G\n",
                  ReaderKind::Proxmark3, 0, 1},
        // A mark pasted in the middle hides the key it stands before.
        ReaderRow{"StrayByteOrderMarkIsAProblem",
                  "[Reader]\nDevice=proxmark3\n\xEF\xBB\xBFPassword=51243648\n",
                  ReaderKind::Proxmark3, 0, 1},
        ReaderRow{"LeadingByteOrderMarkIsFine", "\xEF\xBB\xBF[Reader]\nDevice=chameleon\n",
                  ReaderKind::Chameleon, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The desk writers' own keys: the blank they program and the HID writer's device node.
struct DeskRow {
    const char* name;
    const char* ini;
    ReaderKind device;
    BlankChip blank;
    const char* path;
    std::size_t problems;
};

class DeskWriterSettingsTest : public ::testing::TestWithParam<DeskRow> {};

TEST_P(DeskWriterSettingsTest, ReadsTheBlankAndThePath) {
    const auto& row = GetParam();
    const auto settings = ReaderSettings::From(IniDocument(row.ini));
    EXPECT_EQ(settings.device, row.device);
    EXPECT_EQ(settings.blank, row.blank);
    EXPECT_EQ(settings.path, row.path);
    EXPECT_EQ(settings.problems.size(), row.problems);
    EXPECT_EQ(settings.operatorProblems.size(), row.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeskWriterSettingsTest,
    ::testing::Values(DeskRow{"SerialWriterOnT5577ByDefault", "[Reader]\nDevice=idrw-serial\n",
                              ReaderKind::IdrwSerial, BlankChip::T5577, "", 0},
                      DeskRow{"HidWriterOnEm4305AtAPath",
                              "[Reader]\nDevice=IDRW\nBlank= em4305 \nPath=/dev/hidraw3 \n",
                              ReaderKind::Idrw, BlankChip::Em4305, "/dev/hidraw3", 0},
                      DeskRow{"UnknownBlankIsT5577WithAProblem",
                              "[Reader]\nDevice=idrw\nBlank=EM4100\n", ReaderKind::Idrw,
                              BlankChip::T5577, "", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReaderSettingsStoreTest, SettingsStoreReadsTheSameSection) {
    testing::TempDir dir;
    testing::WriteText(dir / "velmora.ini", "[Reader]\nDevice=proxmark3\nPassword=00C0FFEE\n");
    const TData data(dir / "velmora.ini");
    EXPECT_EQ(data.Reader().device, ReaderKind::Proxmark3);
    EXPECT_EQ(data.Reader().password, 0x00C0FFEEU);
}

}  // namespace
}  // namespace velmora
