#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "Data.h"
#include "Errors.h"
#include "FileReplacements.h"
#include "IniDocument.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::FileReplacements;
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
    EXPECT_FALSE(data.IdentifyFormat());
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
std::int64_t IdentifyFormatOf(const TData& d) {
    return d.IdentifyFormat() ? 1 : 0;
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
        LoadCase{"IdentifyFormatOn", "[Common]\nIdentifyFormat=1\n", IdentifyFormatOf, 1},
        LoadCase{"IdentifyFormatLowByteZeroIsOff", "[Common]\nIdentifyFormat=512\n",
                 IdentifyFormatOf, 0},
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
    data.SetIdentifyFormat(true);
    data.SetCardFlag(0xE5);
    data.SetCurrentCardType(ctHID37);
    data.SetTotalTimeout(-5);
    const IniDocument written(ReadText(ini()));
    EXPECT_EQ(written.Get("Motorolla", "Number"), "65535");
    EXPECT_EQ(written.Get("Common", "Locked"), "0");
    EXPECT_EQ(written.Get("Common", "IdentifyFormat"), "1");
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

// What one change costs on disk: every replacement syncs the file and its folder while the
// operator waits, so a value the file holds is not written again, and a batch is one replacement.
struct ReplacementCase {
    const char* name;
    const char* before;
    std::function<void(TData&)> change;
    int replacements;
    const char* after;  // the file's text afterwards; nullptr: as before
};

class SettingsReplacementTest : public SettingsStoreTest,
                                public ::testing::WithParamInterface<ReplacementCase> {};

TEST_P(SettingsReplacementTest, ReplacesTheFileOnlyForWhatItDoesNotHold) {
    const auto& row = GetParam();
    WriteText(ini(), row.before);
    TData data(ini());
    FileReplacements replacements(ini());
    row.change(data);
    EXPECT_EQ(replacements.Count(), row.replacements);
    EXPECT_EQ(ReadText(ini()), row.after != nullptr ? row.after : row.before);
}

void WriteHid26Code(TData& data, std::uint8_t f1, std::uint8_t f2, std::uint8_t f3,
                    std::uint16_t number) {
    TData::Batch batch(data);
    data.SetFacility(ctHID26, 1, f1);
    data.SetFacility(ctHID26, 2, f2);
    data.SetFacility(ctHID26, 3, f3);
    data.SetNumber(ctHID26, number);
    batch.Commit();
}

constexpr const char* kHid26Code =
    "[HID26]\nFacility1=0\nFacility2=0\nFacility3=118\nNumber=1603\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReplacementTest,
    ::testing::Values(
        ReplacementCase{"SetterOfTheValueHeld", "[Common]\nPort=3\n",
                        [](TData& d) { d.SetPort(3); }, 0, nullptr},
        // Written again all the same, so that what the program set reads in plain decimal.
        ReplacementCase{"SetterOfTheValueHeldInAnotherForm", "[Common]\nPort=$10\n",
                        [](TData& d) { d.SetPort(16); }, 1, "[Common]\nPort=16\n"},
        ReplacementCase{"SetterOfANewValue", "[Common]\nPort=3\n", [](TData& d) { d.SetPort(4); },
                        1, "[Common]\nPort=4\n"},
        // The default held in memory is no value on disk.
        ReplacementCase{"SetterOfAValueTheFileLacks", "[Common]\n", [](TData& d) { d.SetPort(1); },
                        1, "[Common]\nPort=1\n"},
        // Only the low byte of 257 counts at load, but the file holds 257, not 1.
        ReplacementCase{"SetterOfTheLowBitsOfTheValueHeld", "[Common]\nCurrentCardType=257\n",
                        [](TData& d) { d.SetCurrentCardType(1); }, 1,
                        "[Common]\nCurrentCardType=1\n"},
        // The file edited by hand after start-up: what it holds decides, not memory.
        ReplacementCase{"SetterOfAValueTheFileNoLongerHolds", "[Common]\nPort=3\n",
                        [](TData& d) {
                            WriteText(d.IniFileName(), "[Common]\nPort=5\n");
                            d.SetPort(3);
                        },
                        1, "[Common]\nPort=3\n"},
        // Each setter alone keeps its promise: on disk before it returns.
        ReplacementCase{"TwoSettersOutsideABatch", "[Common]\nPort=3\n",
                        [](TData& d) {
                            d.SetPort(4);
                            d.SetCountOk(1);
                        },
                        2, "[Common]\nPort=4\nCountOk=1\n"},
        ReplacementCase{"BatchOfFourNewValues", kHid26Code,
                        [](TData& d) { WriteHid26Code(d, 1, 2, 3, 4); }, 1,
                        "[HID26]\nFacility1=1\nFacility2=2\nFacility3=3\nNumber=4\n"},
        ReplacementCase{"BatchOfOneNewValue", kHid26Code,
                        [](TData& d) { WriteHid26Code(d, 0, 0, 118, 1604); }, 1,
                        "[HID26]\nFacility1=0\nFacility2=0\nFacility3=118\nNumber=1604\n"},
        ReplacementCase{"BatchOfTheValuesHeld", kHid26Code,
                        [](TData& d) { WriteHid26Code(d, 0, 0, 118, 1603); }, 0, nullptr},
        ReplacementCase{"BatchOfNumberAndCountAcrossSections", "[Common]\nCountOk=9\n",
                        [](TData& d) {
                            TData::Batch batch(d);
                            d.SetNumber(ctEM4100, 21);
                            d.SetCountOk(10);
                            batch.Commit();
                        },
                        1, "[Common]\nCountOk=10\n[EM4100]\nNumber=21\n"},
        ReplacementCase{"BatchSettingAKeyTwiceKeepsTheLast", "[Common]\nPort=3\n",
                        [](TData& d) {
                            TData::Batch batch(d);
                            d.SetPort(4);
                            d.SetPort(5);
                            batch.Commit();
                        },
                        1, "[Common]\nPort=5\n"}),
    [](const auto& row) { return row.param.name; });

// A batch that does not reach its end changes neither the file nor the values the program sees.
struct UnfinishedBatchCase {
    const char* name;
    bool readOnlyFile;  // Commit runs and fails; otherwise an exception comes before it
};

class UnfinishedBatchTest : public SettingsStoreTest,
                            public ::testing::WithParamInterface<UnfinishedBatchCase> {};

TEST_P(UnfinishedBatchTest, PutsBackEveryValueAndLeavesTheFile) {
    const std::string before = "[Common]\nCountOk=7\n[EM4100]\nNumber=20\n";
    WriteText(ini(), before);
    TData data(ini());
    if (GetParam().readOnlyFile) {
        std::filesystem::permissions(ini(),
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
    FileReplacements replacements(ini());
    try {
        TData::Batch batch(data);
        data.SetNumber(ctEM4100, 21);
        data.SetCountOk(8);
        data.SetNumber(ctEM4100, 22);
        EXPECT_EQ(data.GetNumber(ctEM4100), 22) << "inside the batch the new value shows";
        if (!GetParam().readOnlyFile) {
            throw std::runtime_error("the event failed half-way");
        }
        batch.Commit();
        FAIL() << "the write was accepted";
    } catch (const Error& error) {
        EXPECT_TRUE(GetParam().readOnlyFile);
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini().string());
    } catch (const std::runtime_error&) {
        EXPECT_FALSE(GetParam().readOnlyFile);
    }
    EXPECT_EQ(data.GetNumber(ctEM4100), 20);
    EXPECT_EQ(data.CountOk(), 7);
    EXPECT_EQ(replacements.Count(), 0);
    EXPECT_EQ(ReadText(ini()), before);

    // The next batch starts afresh: nothing of the abandoned one comes along.
    std::filesystem::permissions(ini(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    TData::Batch batch(data);
    data.SetCountOk(8);
    batch.Commit();
    EXPECT_EQ(ReadText(ini()), "[Common]\nCountOk=8\n[EM4100]\nNumber=20\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UnfinishedBatchTest,
                         ::testing::Values(UnfinishedBatchCase{"ExceptionBeforeTheEnd", false},
                                           UnfinishedBatchCase{"WriteRefused", true}),
                         [](const auto& row) { return row.param.name; });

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
