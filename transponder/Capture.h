#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::transponder {

// What a reader's antenna sampler sees while a card answers: one signed 8-bit sample per 125 kHz
// carrier cycle, as open reader hardware records it.
struct Capture {
    std::vector<std::int8_t> samples;
};

// A capture file's contents: one signed sample per line (text), or else raw bytes, each one sample
// in two's complement. nullopt for an empty file or a text sample outside -128..127.
std::optional<Capture> ParseCapture(std::string_view contents);
// One sample per line, as ParseCapture reads it back.
std::string FormatCapture(const Capture& capture);

}  // namespace velmora::transponder
