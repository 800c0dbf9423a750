#pragma once

// The payloads of the open Proxmark3 firmware's answers that both the device library and the
// virtual reader-writer read or write. lurenta232/devices/PROXMARK3.md gives the source of each
// layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::protocol::pm3 {

// ---- Capabilities (the answer to CMD_CAPABILITIES) ---------------------------------------------

// The host refuses any other version of the structure, and any other length.
inline constexpr std::uint8_t kCapabilitiesVersion = 8;
inline constexpr std::size_t kCapabilitiesSize = 13;

struct Capabilities {
    std::uint32_t baudrate = 0;  // 0 over USB
    std::uint32_t bigBufSize = 0;
    // Byte 9: bit 0 via FPC, bit 1 via USB, bit 2 flash, bit 3 smartcard, bits 4-6 the FPC
    // USART builds, bit 7 LF. Byte 10: Hitag, EM4x50, EM4x70, ZX8211, HF sniff, HF plot,
    // ISO 14443-A, ISO 14443-B from bit 0 up. Byte 11: ISO 15693, FeliCa, Legic, iClass, SEOS,
    // NFC barcode, LCD, flash present. Byte 12: smartcard present, RDV4, FPGA flash, I2C
    // EEPROM, PM5, PM5 standard antenna.
    std::array<std::uint8_t, 4> flags{};

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

std::array<std::uint8_t, kCapabilitiesSize> EncodeCapabilities(const Capabilities& capabilities);

// ---- Sampling configuration (CMD_LF_SAMPLING_GET_CONFIG / SET_CONFIG) -------------------------

inline constexpr std::size_t kSamplingConfigSize = 12;
// The carrier divisor of 125 kHz: 12 MHz / (divisor + 1).
inline constexpr std::int16_t kDivisor125kHz = 95;

struct SamplingConfig {
    std::int8_t decimation = 1;
    std::int8_t bitsPerSample = 8;
    std::int8_t averaging = 1;
    std::int16_t divisor = kDivisor125kHz;
    std::int16_t triggerThreshold = 0;
    std::int32_t samplesToSkip = 0;
    bool verbose = true;

    friend bool operator==(const SamplingConfig&, const SamplingConfig&) = default;
};

std::array<std::uint8_t, kSamplingConfigSize> EncodeSamplingConfig(const SamplingConfig& config);
// Bytes missing at the end read as zero, as in the firmware, which clears its command buffer
// before each frame and reads the whole structure whatever the frame's length.
SamplingConfig DecodeSamplingConfig(std::span<const std::uint8_t> data);

// ---- Version (the answer to CMD_VERSION) --------------------------------------------------------

struct VersionAnswer {
    std::uint32_t chipId = 0;
    std::uint32_t sectionSize = 0;           // flash the firmware takes, in bytes
    std::string text;                        // without its NUL
    std::optional<std::uint32_t> flashSize;  // firmware of August 2026 on appends it
};

// Every length in the answer is checked against the bytes that came; `problem` says what does
// not hold together when the answer is refused.
std::optional<VersionAnswer> ParseVersion(std::span<const std::uint8_t> data, std::string& problem);
// What follows `label` (e.g. "OS......... ") up to the end of its line; nullopt without it.
std::optional<std::string> VersionLine(std::string_view text, std::string_view label);

inline constexpr std::string_view kBootromLabel = "Bootrom.... ";
inline constexpr std::string_view kOsLabel = "OS......... ";

}  // namespace velmora::protocol::pm3
