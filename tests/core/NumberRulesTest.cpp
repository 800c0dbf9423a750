#include "NumberRules.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

struct NumberCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

class NumberRulesTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRulesTest, ParsesByTheProgramsRules) {
    EXPECT_EQ(ParseInteger(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberRulesTest,
    ::testing::Values(NumberCase{"16", 16}, NumberCase{"+7", 7}, NumberCase{"-12", -12},
                      NumberCase{"   42", 42}, NumberCase{"0x10", 16}, NumberCase{"0X10", 16},
                      NumberCase{"$10", 16}, NumberCase{"x10", 16}, NumberCase{"X1f", 31},
                      NumberCase{"-$10", -16}, NumberCase{"-0x10", -16},
                      NumberCase{"2147483647", 2147483647}, NumberCase{"-2147483648", INT32_MIN},
                      NumberCase{"$FFFFFFFF", -1}, NumberCase{"2147483648", std::nullopt},
                      NumberCase{"$100000000", std::nullopt}, NumberCase{"", std::nullopt},
                      NumberCase{"   ", std::nullopt}, NumberCase{"abc", std::nullopt},
                      NumberCase{"-", std::nullopt}, NumberCase{"$", std::nullopt},
                      NumberCase{"0x", std::nullopt}, NumberCase{"12 ", std::nullopt},
                      NumberCase{"1a", std::nullopt}, NumberCase{"$1g", std::nullopt},
                      NumberCase{"--1", std::nullopt}, NumberCase{"1.5", std::nullopt}));

}  // namespace
}  // namespace velmora
