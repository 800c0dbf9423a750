#pragma once

// What the Chameleon Ultra's EM410x scan answers, release by release
// (lurenta232/devices/CHAMELEON-ULTRA.md): the bare 5 ID bytes (before v2.1.0), or the tag type of
// the decoder that matched, big-endian, in front of the ID.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::protocol::chameleon {

// Tag types the scan leads its ID with. 100 stands for EM410x in the host tool's table of the
// releases that had only one EM410x decoder; from v2.1.0 the decoder's data rate names it.
inline constexpr std::uint16_t kTagEm410x = 100;
inline constexpr std::uint16_t kTagEm410x16 = 101;
inline constexpr std::uint16_t kTagEm410x32 = 102;
inline constexpr std::uint16_t kTagEm410x64 = 103;
inline constexpr std::uint16_t kTagEm410xElectra = 104;

inline constexpr std::size_t kEmIdSize = 5;

struct EmScan {
    // The five ID bytes of an EM410x card; nullopt for anything this program does not issue.
    std::optional<std::array<std::uint8_t, kEmIdSize>> id;
    // What the answer was, for the log.
    std::string what;
};

EmScan ReadEmScan(std::span<const std::uint8_t> data);

// The answer a release gives for an EM410x card: bare (no tag type) or led by `tagType`.
std::array<std::uint8_t, 2 + kEmIdSize> EmScanAnswer(std::uint16_t tagType,
                                                     const std::array<std::uint8_t, kEmIdSize>& id);

}  // namespace velmora::protocol::chameleon
