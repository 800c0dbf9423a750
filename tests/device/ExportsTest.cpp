// The library's C interface, loaded as the program loads it, finding its COMn link in the ports/
// folder beside the running program.
#include <gtest/gtest.h>

#include <array>

#include "CCaller.h"
#include "DllDef.h"
#include "ProgramPath.h"
#include "ReaderSetup.h"
#include "SimFixture.h"

namespace velmora {
namespace {

using testing::SimFixture;

TEST(ExportsTest, ExchangesThroughTheCInterface) {
    const auto ports = ProgramFilePath().parent_path() / "ports";
    SimFixture sim(ports, 3);
    sim.reader().PutCard(
        transponder::MakeCoded(transponder::Format::Hid34, {0x00, 0x12, 0x34, 65535}));

    const auto protocol = MakeProtocolParams();
    const auto port = MakePortParams(0x103, 200, 100);  // only the low 8 bits name the port
    EXPECT_EQ(W_SetProtocolParams(&protocol), 0);
    EXPECT_EQ(W_SetPortParams(&port), 0);

    std::array<std::uint8_t, 6> response{};
    std::int32_t length = 6;
    EXPECT_EQ(W_IO(0, 0x20, 0, nullptr, &length, response.data()), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(response, (std::array<std::uint8_t, 6>{34, 0x00, 0x12, 0x34, 0xFF, 0xFF}));

    EXPECT_NE(W_SetPortParams(nullptr), 0);
    EXPECT_EQ(W_IO(0, 0x20, 0, nullptr, nullptr, nullptr), 251);
}

TEST(ExportsTest, ThePublicHeaderServesACallerWrittenInC) {
    EXPECT_NE(RefusedFromC(), 0);
}

}  // namespace
}  // namespace velmora
