#include "ReaderSetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ProgramPath.h"

namespace velmora {
namespace {

template <typename Record>
std::string Bytes(const Record& record, std::size_t offset, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(&record) + offset, count);
}

std::uint32_t Le32(const std::string& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

TEST(ReaderSetupTest, ProtocolRecordBytes) {
    const auto record = MakeProtocolParams();
    EXPECT_EQ(Bytes(record, 0, 1), std::string("\x01", 1));
    EXPECT_EQ(Le32(Bytes(record, 4, 4)), 1u);
}

struct PortCase {
    std::int32_t port;
    std::uint8_t byte;
};

class PortRecordTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortRecordTest, PortRecordBytes) {
    const auto record = MakePortParams(GetParam().port, 700, -5);
    EXPECT_EQ(Le32(Bytes(record, 0, 4)), 24u);
    EXPECT_EQ(static_cast<std::uint8_t>(Bytes(record, 4, 1)[0]), GetParam().byte);
    EXPECT_EQ(Le32(Bytes(record, 8, 4)), 9600u);
    EXPECT_EQ(Le32(Bytes(record, 12, 4)), 500u);
    EXPECT_EQ(Le32(Bytes(record, 16, 4)), 700u);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(Bytes(record, 20, 4))), -5);
}

INSTANTIATE_TEST_SUITE_P(Table, PortRecordTest,
                         ::testing::Values(PortCase{1, 1}, PortCase{3, 3}, PortCase{16, 16},
                                           PortCase{0x103, 3}, PortCase{256, 0},
                                           PortCase{-1, 255}));

TEST(ReaderSetupTest, LogRecordBytes) {
    const auto record = MakeLogParams("/opt/tools/writer.log");
    EXPECT_EQ(Le32(Bytes(record, 0, 4)), 376u);
    EXPECT_STREQ(record.LogFile, "/opt/tools/writer.log");
    EXPECT_EQ(Bytes(record, 265, 65), "dd.mm.yyyy hh:nn:ss " + std::string(45, '\0'));
    EXPECT_EQ(Bytes(record, 330, 21), "> " + std::string(19, '\0'));
    EXPECT_EQ(Bytes(record, 351, 21), "< " + std::string(19, '\0'));
    EXPECT_EQ(Bytes(record, 372, 2), std::string("\x9B\x00", 2));  // 155
    EXPECT_EQ(Bytes(record, 374, 1), std::string("\x4B", 1));      // 75
}

TEST(ReaderSetupTest, LogPathOfExactlyTheFieldsRoomStillFits) {
    const std::string longest(kLogPathCapacity - 1, 'p');
    EXPECT_EQ(std::string(MakeLogParams(longest).LogFile), longest);
    EXPECT_EQ(MakeLogParams(longest + "p").LogFile[0], '\0');
}

TEST(ReaderSetupTest, FilesBesideTheProgramShareItsBaseName) {
    EXPECT_EQ(ProgramSiblingPath("/opt/tools/writer.exe", ".log"), "/opt/tools/writer.log");
    EXPECT_EQ(ProgramSiblingPath("/opt/v1.2/velmora", ".ini"), "/opt/v1.2/velmora.ini");
}

}  // namespace
}  // namespace velmora
