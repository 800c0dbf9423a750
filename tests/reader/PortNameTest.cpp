#include "PortName.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

struct LabelCase {
    const char* what;
    PortFacts facts;
    std::string label;
};

class PortLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PortLabelTest, SaysWhatIsOnThePort) {
    EXPECT_EQ(PortLabel(GetParam().facts), GetParam().label);
}

// Known reader-writers are named by the device, from the same table the library chooses its
// protocol by, so a Flipper's IDs without its maker's string stay a plain port.
INSTANTIATE_TEST_SUITE_P(
    Facts, PortLabelTest,
    ::testing::Values(
        LabelCase{"NoPort", {false, "", std::nullopt, "no port COM7"}, "нет такого порта"},
        LabelCase{"NameOnly", {true, "USB Serial Port", std::nullopt, ""}, "USB Serial Port"},
        LabelCase{"AdapterWithIds",
                  {true, "Prolific USB-to-Serial Comm Port",
                   device::UsbIds{0x067B, 0x2303, "Prolific"}, ""},
                  "Prolific USB-to-Serial Comm Port (USB 067b:2303)"},
        LabelCase{"Proxmark3",
                  {true, "USB Serial Device", device::UsbIds{0x9AC4, 0x4B8F, ""}, ""},
                  "Proxmark3 (USB 9ac4:4b8f)"},
        LabelCase{"ChameleonUltra",
                  {true, "/dev/ttyACM0", device::UsbIds{0x6868, 0x8686, ""}, ""},
                  "Chameleon Ultra (USB 6868:8686)"},
        LabelCase{
            "FlipperZero",
            {true, "USB Serial Device", device::UsbIds{0x0483, 0x5740, "Flipper Devices Inc."}, ""},
            "Flipper Zero (USB 0483:5740)"},
        LabelCase{
            "OtherStm32Port",
            {true, "USB Serial Device", device::UsbIds{0x0483, 0x5740, "STMicroelectronics"}, ""},
            "USB Serial Device (USB 0483:5740)"},
        LabelCase{"PresentWithoutName", {true, "", std::nullopt, ""}, "последовательный порт"}),
    [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace velmora
