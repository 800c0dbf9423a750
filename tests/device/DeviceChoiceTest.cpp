#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Device.h"
#include "DeviceChoice.h"
#include "IniDocument.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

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
    EXPECT_EQ(MakeBackend(choice, settings)->Name(), ReaderDeviceName(row.chosen));
}

INSTANTIATE_TEST_SUITE_P(
    DeviceChoiceTest, DeviceChoiceTest,
    ::testing::Values(ChoiceRow{"AutoOnAPseudoTerminalIsNative", ReaderKind::Auto, std::nullopt,
                                ReaderKind::Native, "no USB IDs"},
                      ChoiceRow{"AutoOnProxmark3Ids", ReaderKind::Auto, UsbIds{0x9AC4, 0x4B8F, ""},
                                ReaderKind::Proxmark3, "9ac4:4b8f"},
                      ChoiceRow{"AutoOnRdv4Ids", ReaderKind::Auto, UsbIds{0x2D2D, 0x504D, ""},
                                ReaderKind::Proxmark3, "2d2d:504d"},
                      ChoiceRow{"AutoOnThirdIdPair", ReaderKind::Auto, UsbIds{0x502D, 0x502D, ""},
                                ReaderKind::Proxmark3, "502d:502d"},
                      ChoiceRow{"AutoOnAnUsbSerialAdapterIsNative", ReaderKind::Auto,
                                UsbIds{0x0403, 0x6001, ""}, ReaderKind::Native,
                                "0403:6001 of no known device"},
                      ChoiceRow{"SettingBeatsTheIds", ReaderKind::Native,
                                UsbIds{0x9AC4, 0x4B8F, ""}, ReaderKind::Native, "Device=native"},
                      ChoiceRow{"Proxmark3OnAPseudoTerminal", ReaderKind::Proxmark3, std::nullopt,
                                ReaderKind::Proxmark3, "Device=proxmark3"},
                      ChoiceRow{"AutoOnChameleonUltraIds", ReaderKind::Auto,
                                UsbIds{0x6868, 0x8686, ""}, ReaderKind::Chameleon, "6868:8686"},
                      ChoiceRow{"ChameleonOnAPseudoTerminal", ReaderKind::Chameleon, std::nullopt,
                                ReaderKind::Chameleon, "Device=chameleon"},
                      ChoiceRow{"ChameleonVendorWithAnotherProductIsNative", ReaderKind::Auto,
                                UsbIds{0x6868, 0x8687, ""}, ReaderKind::Native,
                                "of no known device"},
                      ChoiceRow{"AutoOnFlipperZeroIdsAndManufacturer", ReaderKind::Auto,
                                UsbIds{0x0483, 0x5740, "Flipper Devices Inc."}, ReaderKind::Flipper,
                                "manufacturer Flipper Devices Inc."},
                      // The same IDs name every STM32 virtual COM port.
                      ChoiceRow{"AutoOnAnotherStm32VirtualComPortIsNative", ReaderKind::Auto,
                                UsbIds{0x0483, 0x5740, "STMicroelectronics"}, ReaderKind::Native,
                                "other than Flipper Devices Inc. (STMicroelectronics)"},
                      ChoiceRow{"AutoOnFlipperIdsWithoutAManufacturerIsNative", ReaderKind::Auto,
                                UsbIds{0x0483, 0x5740, ""}, ReaderKind::Native, "(none given)"},
                      ChoiceRow{"FlipperOnAPseudoTerminal", ReaderKind::Flipper, std::nullopt,
                                ReaderKind::Flipper, "Device=flipper"}),
    [](const auto& row) { return std::string(row.param.name); });

// The training reader is the virtual reader-writer, whose line speaks the library's own protocol.
INSTANTIATE_TEST_SUITE_P(TrainingReader, DeviceChoiceTest,
                         ::testing::Values(ChoiceRow{"SpeaksTheLibrarysOwnProtocol",
                                                     ReaderKind::Virtual, std::nullopt,
                                                     ReaderKind::Native, "Device=virtual"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmora::device

namespace velmora {
namespace {

// What the library reads of [Reader] reaches the exchange log: a value it could not take, and
// the device it chose instead, once, not at every exchange.
TEST(DeviceChoiceLogTest, UnknownDeviceIsLoggedOnceWithTheChoice) {
    testing::TempDir dir;
    testing::SimFixture sim(dir.path());
    sim.reader().PutCard(transponder::MakeCoded(transponder::Format::EmMarine, {1, 2, 3, 4}));
    device::Device device(
        dir.path(), [] { return std::vector<std::string>{}; }, {},
        [] { return ReaderSettings::From(IniDocument("[Reader]\nDevice=acr122\n")); });
    device.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 150, 60});
    device.SetLogParams(MakeLogParams(dir / "velmora.log"));
    for (int i = 0; i < 3; ++i) {
        std::array<std::uint8_t, 6> response{};
        std::int32_t length = 6;
        ASSERT_EQ(device.Exchange(0x10, 0, nullptr, &length, response.data()), 0);
    }
    const auto log = testing::ReadText(dir / "velmora.log");
    const auto count = [&log](const std::string& part) {
        std::size_t n = 0;
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("[Reader] Device=acr122 is not auto, native, proxmark3, chameleon, flipper, "
                    "virtual, idrw or idrw-serial"),
              1u)
        << log;
    EXPECT_EQ(count("device: native ([Reader] Device=auto and the port has no USB IDs)"), 1u)
        << log;
}

}  // namespace
}  // namespace velmora
