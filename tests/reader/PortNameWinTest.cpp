#include <gtest/gtest.h>

#include <string>

#include "PortName.h"

namespace velmora {
namespace {

// The test harness maps COM1 to a serial line; no machine has a COM250.
TEST(PortLookUpTest, PortThatIsThereIsNamedOneThatIsNotIsNoPort) {
    const auto there = LookUpPort(1, {});
    EXPECT_TRUE(there.present) << there.problem;
    EXPECT_FALSE(there.name.empty());
    EXPECT_NE(PortLabel(there), "нет такого порта");

    const auto missing = LookUpPort(250, {});
    EXPECT_FALSE(missing.present);
    EXPECT_NE(missing.problem.find("COM250"), std::string::npos) << missing.problem;
    EXPECT_EQ(PortLabel(missing), "нет такого порта");
}

}  // namespace
}  // namespace velmora
