#include "Capture.h"

#include <algorithm>

namespace velmora::transponder {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsTextByte(char c) {
    return IsDigit(c) || c == '-' || c == '+' || IsBlank(c);
}

Capture RawBytes(std::string_view contents) {
    Capture capture;
    capture.samples.reserve(contents.size());
    for (const char byte : contents) {
        capture.samples.push_back(static_cast<std::int8_t>(byte));
    }
    return capture;
}

}  // namespace

std::optional<Capture> ParseCapture(std::string_view contents) {
    if (contents.empty()) {
        return std::nullopt;
    }
    // Text when every byte is a digit, a sign or a blank and there is a digit; each word then an
    // optional '+' and what std::from_chars takes for an int (an optional '-' and digits), in
    // -128..127. One pass reads the words and watches for a byte that makes it raw bytes after
    // all: a capture is read once, and a second pass over it would cost as much as the first.
    Capture capture;
    // A sample and its line end take two characters at the least.
    capture.samples.reserve(contents.size() / 2 + 1);
    bool digit = false;
    bool broken = false;
    const char* at = contents.data();
    const char* const end = at + contents.size();
    while (at != end) {
        if (IsBlank(*at)) {
            ++at;
            continue;
        }
        if (*at == '+') {
            ++at;
        }
        const bool negative = at != end && *at == '-';
        if (negative) {
            ++at;
        }
        const char* const digits = at;
        int value = 0;
        for (; at != end && IsDigit(*at); ++at) {
            value = std::min(value * 10 + (*at - '0'), 1000);  // beyond the range either way
        }
        digit = digit || at != digits;
        value = negative ? -value : value;
        const bool sound =
            at != digits && (at == end || IsBlank(*at)) && value >= -128 && value <= 127;
        if (sound && !broken) {
            capture.samples.push_back(static_cast<std::int8_t>(value));
            continue;
        }
        broken = true;
        // The rest of the word decides only whether this is text at all.
        for (; at != end && !IsBlank(*at); ++at) {
            if (!IsTextByte(*at)) {
                return RawBytes(contents);
            }
            digit = digit || IsDigit(*at);
        }
    }
    if (!digit) {
        return RawBytes(contents);
    }
    if (broken) {
        return std::nullopt;
    }
    return capture;
}

std::string FormatCapture(const Capture& capture) {
    std::string text;
    text.reserve(capture.samples.size() * 5);
    for (const std::int8_t sample : capture.samples) {
        text += std::to_string(sample);
        text += '\n';
    }
    return text;
}

}  // namespace velmora::transponder
