// The EM410x scan's answer of each firmware release, as hand-worked from the release's source:
// the bare ID before v2.1.0, the tag type of the decoder that matched in front of it since.
#include <gtest/gtest.h>

#include <optional>

#include "ChameleonEm.h"
#include "HexBytes.h"

namespace velmora::protocol::chameleon {
namespace {

using hex::Hex;

struct EmCase {
    const char* name;
    const char* answer;  // the scan's data as it comes in the frame
    const char* id;      // what the program reads; empty: no card of ours
};

class ChameleonEmScanTest : public ::testing::TestWithParam<EmCase> {};

TEST_P(ChameleonEmScanTest, ReadsTheIdOfEveryReleasesAnswer) {
    const auto& row = GetParam();
    const auto scan = ReadEmScan(Hex(row.answer));
    if (std::string(row.id).empty()) {
        EXPECT_FALSE(scan.id.has_value()) << scan.what;
    } else {
        ASSERT_TRUE(scan.id.has_value()) << scan.what;
        EXPECT_EQ(hex::Bytes(scan.id->begin(), scan.id->end()), Hex(row.id));
    }
    EXPECT_FALSE(scan.what.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChameleonEmScanTest,
    ::testing::Values(EmCase{"BareIdOfV2_0_0", "0102030405", "0102030405"},
                      EmCase{"TagType100", "0064 0102030405", "0102030405"},
                      EmCase{"Rf16OfV2_1_0", "0065 0F0368568B", "0F0368568B"},
                      EmCase{"Rf32OfV2_1_0", "0066 12ED825C29", "12ED825C29"},
                      EmCase{"Rf64OfV2_1_0", "0067 0000010005", "0000010005"},
                      EmCase{"ElectraIsNoCardOfOurs", "0068 01020304050607080910111213", ""},
                      EmCase{"UnknownTagType", "0069 0102030405", ""},
                      EmCase{"TagTypeInTheWrongByteOrder", "6700 0102030405", ""},
                      EmCase{"Rf64WithAShortId", "0067 01020304", ""}, EmCase{"Nothing", "", ""}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::protocol::chameleon
