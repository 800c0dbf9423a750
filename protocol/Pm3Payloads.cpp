#include "Pm3Payloads.h"

#include <algorithm>

namespace velmora::protocol::pm3 {
namespace {

template <std::size_t N>
void PutLittle(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t value,
               std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetLittle(std::span<const std::uint8_t> in, std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    }
    return value;
}

}  // namespace

std::array<std::uint8_t, kCapabilitiesSize> EncodeCapabilities(const Capabilities& capabilities) {
    std::array<std::uint8_t, kCapabilitiesSize> bytes{};
    bytes[0] = kCapabilitiesVersion;
    PutLittle(bytes, 1, capabilities.baudrate, 4);
    PutLittle(bytes, 5, capabilities.bigBufSize, 4);
    std::copy(capabilities.flags.begin(), capabilities.flags.end(), bytes.begin() + 9);
    return bytes;
}

std::array<std::uint8_t, kSamplingConfigSize> EncodeSamplingConfig(const SamplingConfig& config) {
    std::array<std::uint8_t, kSamplingConfigSize> bytes{};
    bytes[0] = static_cast<std::uint8_t>(config.decimation);
    bytes[1] = static_cast<std::uint8_t>(config.bitsPerSample);
    bytes[2] = static_cast<std::uint8_t>(config.averaging);
    PutLittle(bytes, 3, static_cast<std::uint16_t>(config.divisor), 2);
    PutLittle(bytes, 5, static_cast<std::uint16_t>(config.triggerThreshold), 2);
    PutLittle(bytes, 7, static_cast<std::uint32_t>(config.samplesToSkip), 4);
    bytes[11] = config.verbose ? 1 : 0;
    return bytes;
}

SamplingConfig DecodeSamplingConfig(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kSamplingConfigSize> bytes{};
    std::copy_n(data.begin(), std::min(data.size(), bytes.size()), bytes.begin());
    const std::span<const std::uint8_t> all(bytes);
    SamplingConfig config;
    config.decimation = static_cast<std::int8_t>(bytes[0]);
    config.bitsPerSample = static_cast<std::int8_t>(bytes[1]);
    config.averaging = static_cast<std::int8_t>(bytes[2]);
    config.divisor = static_cast<std::int16_t>(GetLittle(all, 3, 2));
    config.triggerThreshold = static_cast<std::int16_t>(GetLittle(all, 5, 2));
    config.samplesToSkip = static_cast<std::int32_t>(GetLittle(all, 7, 4));
    config.verbose = bytes[11] != 0;
    return config;
}

std::optional<VersionAnswer> ParseVersion(std::span<const std::uint8_t> data,
                                          std::string& problem) {
    constexpr std::size_t kHeader = 12;
    if (data.size() < kHeader) {
        problem = "the version answer is shorter than its 12-byte header (" +
                  std::to_string(data.size()) + " bytes)";
        return std::nullopt;
    }
    VersionAnswer answer;
    answer.chipId = GetLittle(data, 0, 4);
    answer.sectionSize = GetLittle(data, 4, 4);
    const std::uint32_t length = GetLittle(data, 8, 4);
    const std::size_t room = data.size() - kHeader;
    if (length == 0 || length > room) {
        problem = "the version text claims " + std::to_string(length) + " bytes where " +
                  std::to_string(room) + " came";
        return std::nullopt;
    }
    const auto text = data.subspan(kHeader, length);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    if (end == text.end()) {
        problem = "the version text has no end within its length";
        return std::nullopt;
    }
    answer.text.assign(text.begin(), end);
    if (room - length >= 4) {
        answer.flashSize = GetLittle(data, kHeader + length, 4);
    }
    return answer;
}

std::optional<std::string> VersionLine(std::string_view text, std::string_view label) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = at + label.size();
    const auto end = text.find('\n', start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace velmora::protocol::pm3
