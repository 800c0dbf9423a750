#pragma once

#include <cstddef>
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

// The largest capture file taken. A Proxmark3 holds at most some 40,000 samples, which as text
// take at most 240 kB ("-128\r\n" a sample): the limit is some 70 times that file, and 400 times
// its samples as raw bytes. What lies beyond is a mistake or a hostile file, and reading it would
// only cost memory and time.
inline constexpr std::size_t kMaxCaptureFileBytes = 16 * 1024 * 1024;
// The widest sample FormatCapture writes ("-128\n"): a capture it writes stays within the limit
// up to kMaxCaptureFileBytes / kWidestWrittenSample samples.
inline constexpr std::size_t kWidestWrittenSample = 5;

// A capture file's contents: one signed sample per line (text: decimal -128..127, an optional
// sign, any spaces, tabs and CR around it), or else raw bytes, each one sample in two's
// complement; CaptureParser.h says how the two are told apart. nullopt for an empty file, a text
// file with anything but samples in it, and one beyond kMaxCaptureFileBytes.
std::optional<Capture> ParseCapture(std::string_view contents);
// One sample per line, as ParseCapture reads it back.
std::string FormatCapture(const Capture& capture);

}  // namespace velmora::transponder
