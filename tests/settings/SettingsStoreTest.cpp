#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Data.h"
#include "Errors.h"
#include "IniDocument.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path ini() const { return dir_ / "velmora.ini"; }
    TempDir dir_;
};

TEST_F(SettingsStoreTest, MissingFileGivesEveryDefault) {
    const TData data(ini());
    EXPECT_EQ(data.IniFileName(), ini());
    EXPECT_EQ(data.Port(), 1);
    EXPECT_EQ(data.TotalTimeout(), 500);
    EXPECT_EQ(data.NextCharTimeout(), 500);
    EXPECT_EQ(data.ReadInterval(), 3000);
    EXPECT_EQ(data.CurrentCardType(), ctNone);
    EXPECT_TRUE(data.Locked());
    EXPECT_EQ(data.CardFlag(), 0);
    EXPECT_EQ(data.FacilityFormat(), 0);
    EXPECT_EQ(data.CountOk(), 0);
    for (TCardType type = kFirstCardType; type <= kLastCardType; ++type) {
        EXPECT_EQ(data.GetNumber(type), 0);
        for (int index = 1; index <= 3; ++index) {
            EXPECT_EQ(data.GetFacility(type, index), 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(ini())) << "loading must not create the file";
}

struct LoadCase {
    const char* name;
    const char* text;
    std::int64_t (*field)(const TData&);
    std::int64_t expected;
};

std::int64_t PortOf(const TData& d) {
    return d.Port();
}
std::int64_t EmNumberOf(const TData& d) {
    return d.GetNumber(ctEM4100);
}
std::int64_t MotorolaFacility1Of(const TData& d) {
    return d.GetFacility(ctMotorola, 1);
}
std::int64_t CardTypeOf(const TData& d) {
    return d.CurrentCardType();
}
std::int64_t LockedOf(const TData& d) {
    return d.Locked() ? 1 : 0;
}
std::int64_t CardFlagOf(const TData& d) {
    return d.CardFlag();
}
std::int64_t CountOkOf(const TData& d) {
    return d.CountOk();
}

class SettingsLoadTest : public SettingsStoreTest,
                         public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, LoadsByTheNumberRulesKeepingLowBits) {
    WriteText(ini(), GetParam().text);
    const TData data(ini());
    EXPECT_EQ(GetParam().field(data), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoadTest,
    ::testing::Values(
        LoadCase{"PortHex0x", "[Common]\nPort=0x10\n", PortOf, 16},
        LoadCase{"PortHexDollar", "[Common]\nPort=$10\n", PortOf, 16},
        LoadCase{"PortNotANumber", "[Common]\nPort=abc\n", PortOf, 1},
        LoadCase{"PortEmpty", "[Common]\nPort=\n", PortOf, 1},
        LoadCase{"PortNegative", "[Common]\nPort=-3\n", PortOf, -3},
        LoadCase{"SectionAndKeyInOtherCase", "[COMMON]\nport=7\n", PortOf, 7},
        LoadCase{"Number65536WrapsToZero", "[EM4100]\nNumber=65536\n", EmNumberOf, 0},
        LoadCase{"NumberMinusOneIs65535", "[em4100]\nNUMBER=-1\n", EmNumberOf, 65535},
        LoadCase{"Facility256WrapsToZero", "[Motorolla]\nFacility1=256\n", MotorolaFacility1Of, 0},
        LoadCase{"Facility0x1FFKeepsLowByte", "[Motorolla]\nFacility1=0x1FF\n", MotorolaFacility1Of,
                 255},
        LoadCase{"CardType257IsOne", "[Common]\nCurrentCardType=257\n", CardTypeOf, 1},
        LoadCase{"LockedZero", "[Common]\nLocked=0\n", LockedOf, 0},
        LoadCase{"LockedLowByteZeroIsFalse", "[Common]\nLocked=256\n", LockedOf, 0},
        LoadCase{"CardFlagLowByte", "[Common]\nCardFlag=$1E0\n", CardFlagOf, 0xE0},
        LoadCase{"CountOkFull32Bits", "[Common]\nCountOk=$FFFFFFFF\n", CountOkOf, -1},
        LoadCase{"KeyInWrongSectionIgnored", "[HID26]\nPort=5\n", PortOf, 1}),
    [](const auto& row) { return row.param.name; });

TEST_F(SettingsStoreTest, SetterWritesItsKeyAndKeepsEveryOtherLine) {
    const std::string before =
        "; written by hand\n[Common]\nPort=1\nVendorKey=abc\n\n[Extra]\nAnything=1\n";
    WriteText(ini(), before);
    TData data(ini());
    data.SetPort(3);
    data.SetFacility(ctHID26, 3, 0x7B);
    EXPECT_EQ(data.Port(), 3);
    EXPECT_EQ(data.GetFacility(ctHID26, 3), 0x7B);
    EXPECT_EQ(ReadText(ini()),
              "; written by hand\n[Common]\nPort=3\nVendorKey=abc\n\n[Extra]\nAnything=1\n"
              "[HID26]\nFacility3=123\n");
}

TEST_F(SettingsStoreTest, WritesTheTextEachSetterPromises) {
    TData data(ini());
    data.SetNumber(ctMotorola, 65535);
    data.SetLocked(false);
    data.SetCardFlag(0xE5);
    data.SetCurrentCardType(ctHID37);
    data.SetTotalTimeout(-5);
    const IniDocument written(ReadText(ini()));
    EXPECT_EQ(written.Get("Motorolla", "Number"), "65535");
    EXPECT_EQ(written.Get("Common", "Locked"), "0");
    EXPECT_EQ(written.Get("Common", "CardFlag"), "229");
    EXPECT_EQ(written.Get("Common", "CurrentCardType"), "4");
    EXPECT_EQ(written.Get("Common", "TotalTimeout"), "-5");

    const TData reloaded(ini());
    EXPECT_EQ(reloaded.GetNumber(ctMotorola), 65535);
    EXPECT_FALSE(reloaded.Locked());
    EXPECT_EQ(reloaded.CardFlag(), 0xE5);
    EXPECT_EQ(reloaded.CurrentCardType(), ctHID37);
    EXPECT_EQ(reloaded.TotalTimeout(), -5);
}

TEST_F(SettingsStoreTest, FileFromAWindowsEditorWithByteOrderMarkLoadsEveryKey) {
    // Saved as "UTF-8 with BOM", CRLF: the mark must not hide [Common], the first section.
    const std::string before =
        "\xEF\xBB\xBF[Common]\r\nPort=3\r\nTotalTimeout=700\r\nNextCharTimeout=80\r\n"
        "ReadInterval=1500\r\nCurrentCardType=2\r\nLocked=0\r\nCardFlag=96\r\n"
        "FacilityFormat=1\r\nCountOk=12\r\n[HID26]\r\nFacility3=123\r\nNumber=77\r\n";
    WriteText(ini(), before);
    TData data(ini());
    EXPECT_EQ(data.Port(), 3);
    EXPECT_EQ(data.TotalTimeout(), 700);
    EXPECT_EQ(data.NextCharTimeout(), 80);
    EXPECT_EQ(data.ReadInterval(), 1500);
    EXPECT_EQ(data.CurrentCardType(), ctHID26);
    EXPECT_FALSE(data.Locked());
    EXPECT_EQ(data.CardFlag(), 96);
    EXPECT_EQ(data.FacilityFormat(), 1);
    EXPECT_EQ(data.CountOk(), 12);
    EXPECT_EQ(data.GetFacility(ctHID26, 3), 123);
    EXPECT_EQ(data.GetNumber(ctHID26), 77);

    data.SetPort(4);
    auto after = before;
    after.replace(after.find("Port=3"), 6, "Port=4");
    EXPECT_EQ(ReadText(ini()), after) << "the mark and every other byte stay as they were";
}

TEST_F(SettingsStoreTest, HandEditsSinceStartUpSurviveAWrite) {
    TData data(ini());
    WriteText(ini(), "[Common]\nReadInterval=100\n");
    data.SetPort(4);
    EXPECT_EQ(ReadText(ini()), "[Common]\nReadInterval=100\nPort=4\n");
    EXPECT_EQ(data.ReadInterval(), 3000) << "the store never reads the file again after start-up";
}

struct IndexCase {
    const char* name;
    TCardType type;
    std::int32_t index;
    const char* message;
};

class SettingsIndexTest : public SettingsStoreTest,
                          public ::testing::WithParamInterface<IndexCase> {};

TEST_P(SettingsIndexTest, FacilityChecksIndexBeforeCardType) {
    TData data(ini());
    const auto& c = GetParam();
    try {
        data.SetFacility(c.type, c.index, 1);
        FAIL() << "SetFacility accepted it";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    try {
        static_cast<void>(data.GetFacility(c.type, c.index));
        FAIL() << "GetFacility accepted it";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(ini())) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsIndexTest,
    ::testing::Values(IndexCase{"IndexFour", ctEM4100, 4, "Invalid facility index."},
                      IndexCase{"IndexZero", ctHID26, 0, "Invalid facility index."},
                      IndexCase{"TypeSix", 6, 1, "Invalid card type."},
                      IndexCase{"TypeNone", ctNone, 3, "Invalid card type."},
                      IndexCase{"BothWrongIndexWins", ctNone, 0, "Invalid facility index."}),
    [](const auto& row) { return row.param.name; });

TEST_F(SettingsStoreTest, NumberChecksCardType) {
    TData data(ini());
    EXPECT_THROW(
        {
            try {
                static_cast<void>(data.GetNumber(ctNone));
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Invalid card type.");
                throw;
            }
        },
        Error);
    EXPECT_THROW(data.SetNumber(6, 1), Error);
    EXPECT_FALSE(std::filesystem::exists(ini()));
}

class ReadOnlyTest : public SettingsStoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadOnlyTest, FailedWriteKeepsValueAndFile) {
    const bool lockFolder = GetParam();
    WriteText(ini(), "[Common]\nCountOk=7\n");
    TData data(ini());
    const auto target = lockFolder ? dir_.path() : ini();
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    try {
        data.SetCountOk(0);
        FAIL() << "the write was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini().string());
    }
    EXPECT_EQ(data.CountOk(), 7);
    EXPECT_EQ(ReadText(ini()), "[Common]\nCountOk=7\n");
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no temporary file may be left behind";
}

INSTANTIATE_TEST_SUITE_P(FileOrFolder, ReadOnlyTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Folder" : "File"; });

TEST_F(SettingsStoreTest, KillDuringWritesLeavesOldOrNewFile) {
    // A child writes as fast as it can and is killed at varying moments; every time, the file
    // must still hold all its keys with whole values.
    WriteText(ini(), "; keep\n[Common]\nPort=9\nCountOk=0\n[Extra]\nKey=value\n");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TData data(ini());
            for (std::int32_t i = 1;; ++i) {
                data.SetCountOk(i * 1000003);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const IniDocument written(ReadText(ini()));
        EXPECT_EQ(written.Get("Common", "Port"), "9");
        EXPECT_EQ(written.Get("Extra", "Key"), "value");
        const auto count = written.Get("Common", "CountOk");
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(std::stoll(*count) % 1000003, 0) << "torn value " << *count;
        EXPECT_EQ(ReadText(ini()).rfind("; keep\n", 0), 0u);
    }
}

}  // namespace
}  // namespace velmora
