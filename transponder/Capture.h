#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// Reads a capture file's words piece by piece, as ParseCapture reads the whole contents, so that
// a file can be read through a small buffer: a capture is read once, and holding all of it in
// memory would cost a fresh page for every 4 KiB of its text.
class CaptureTextParser {
  public:
    // `sizeHint`: the file's size, which bounds the number of samples (0: not known).
    explicit CaptureTextParser(std::size_t sizeHint = 0);

    // Reads the words of `piece` up to its last blank, or all of it when it is the file's last
    // piece, and says how many bytes it took: the rest starts the next piece (a piece without a
    // blank is not read at all). Nothing once a byte is no text: the file is then raw bytes.
    std::optional<std::size_t> Feed(std::string_view piece, bool last);

    enum class Verdict { Text, Refused, RawBytes };
    // After the last piece: text with its samples, text with a word that is no sample in
    // -128..127, or no text at all (not one digit).
    Verdict verdict() const;
    Capture Take() { return std::move(capture_); }

  private:
    Capture capture_;
    bool digit_ = false;
    bool broken_ = false;
};

// One sample per line, as ParseCapture reads it back.
std::string FormatCapture(const Capture& capture);

}  // namespace velmora::transponder
