#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::protocol::hex {

using Bytes = std::vector<std::uint8_t>;

// Hex digits as frames are written in the documents; spaces between bytes are ignored.
inline Bytes Hex(std::string text) {
    std::erase(text, ' ');
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace velmora::protocol::hex
