#include <gtest/gtest.h>

#include "TimeZone.h"

namespace velmora {
namespace {

// Local time three hours ahead of UTC all year, so that a day's bounds differ from UTC's.
class MoscowTime : public ::testing::Environment {
  public:
    void SetUp() override { testing::UseTimeZone("MSK-3"); }
};
const auto* const kMoscowTime = ::testing::AddGlobalTestEnvironment(new MoscowTime);

}  // namespace
}  // namespace velmora
