#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DeviceChoice.h"

namespace velmora::device {
namespace {

struct ChoiceRow {
    const char* name;
    ReaderKind setting;
    std::optional<UsbIds> usb;
    ReaderKind chosen;
    const char* reasonHas;
};

class DeviceChoiceTest : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(DeviceChoiceTest, PicksTheDeviceAndSaysWhy) {
    const auto& row = GetParam();
    ReaderSettings settings;
    settings.device = row.setting;
    const auto choice = ChooseBackend(settings, row.usb);
    EXPECT_EQ(choice.device, row.chosen);
    EXPECT_NE(choice.reason.find(row.reasonHas), std::string::npos) << choice.reason;
    EXPECT_EQ(MakeBackend(choice, settings)->Name(),
              row.chosen == ReaderKind::Proxmark3 ? "proxmark3" : "native");
}

INSTANTIATE_TEST_SUITE_P(
    DeviceChoiceTest, DeviceChoiceTest,
    ::testing::Values(ChoiceRow{"AutoOnAPseudoTerminalIsNative", ReaderKind::Auto, std::nullopt,
                                ReaderKind::Native, "no USB IDs"},
                      ChoiceRow{"AutoOnProxmark3Ids", ReaderKind::Auto, UsbIds{0x9AC4, 0x4B8F},
                                ReaderKind::Proxmark3, "9ac4:4b8f"},
                      ChoiceRow{"AutoOnRdv4Ids", ReaderKind::Auto, UsbIds{0x2D2D, 0x504D},
                                ReaderKind::Proxmark3, "2d2d:504d"},
                      ChoiceRow{"AutoOnThirdIdPair", ReaderKind::Auto, UsbIds{0x502D, 0x502D},
                                ReaderKind::Proxmark3, "502d:502d"},
                      ChoiceRow{"AutoOnAnUsbSerialAdapterIsNative", ReaderKind::Auto,
                                UsbIds{0x0403, 0x6001}, ReaderKind::Native,
                                "0403:6001 of no known device"},
                      ChoiceRow{"SettingBeatsTheIds", ReaderKind::Native, UsbIds{0x9AC4, 0x4B8F},
                                ReaderKind::Native, "Device=native"},
                      ChoiceRow{"Proxmark3OnAPseudoTerminal", ReaderKind::Proxmark3, std::nullopt,
                                ReaderKind::Proxmark3, "Device=proxmark3"},
                      ChoiceRow{"ChameleonIsNotHereYet", ReaderKind::Chameleon, std::nullopt,
                                ReaderKind::Native, "not available"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora::device
