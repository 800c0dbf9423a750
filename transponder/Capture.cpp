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

CaptureTextParser::CaptureTextParser(std::size_t sizeHint) {
    // A sample and its line end take two characters at the least.
    capture_.samples.reserve(sizeHint / 2 + 1);
}

std::optional<std::size_t> CaptureTextParser::Feed(std::string_view piece, bool last) {
    // Each word an optional '+' and what std::from_chars takes for an int (an optional '-' and
    // digits), in -128..127; every byte a digit, a sign or a blank. One pass reads the words and
    // watches for a byte that makes the file raw bytes after all.
    std::size_t whole = piece.size();
    if (!last) {
        const auto blank = piece.find_last_of(" \t\r\n");
        whole = blank == std::string_view::npos ? 0 : blank + 1;
    }
    const char* at = piece.data();
    const char* const end = at + whole;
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
        digit_ = digit_ || at != digits;
        value = negative ? -value : value;
        const bool sound =
            at != digits && (at == end || IsBlank(*at)) && value >= -128 && value <= 127;
        if (sound && !broken_) {
            capture_.samples.push_back(static_cast<std::int8_t>(value));
            continue;
        }
        broken_ = true;
        // The rest of the word decides only whether this is text at all.
        for (; at != end && !IsBlank(*at); ++at) {
            if (!IsTextByte(*at)) {
                return std::nullopt;
            }
            digit_ = digit_ || IsDigit(*at);
        }
    }
    return whole;
}

CaptureTextParser::Verdict CaptureTextParser::verdict() const {
    if (!digit_) {
        return Verdict::RawBytes;
    }
    return broken_ ? Verdict::Refused : Verdict::Text;
}

std::optional<Capture> ParseCapture(std::string_view contents) {
    if (contents.empty()) {
        return std::nullopt;
    }
    CaptureTextParser parser(contents.size());
    if (!parser.Feed(contents, true)) {
        return RawBytes(contents);
    }
    switch (parser.verdict()) {
        case CaptureTextParser::Verdict::Text:
            return parser.Take();
        case CaptureTextParser::Verdict::Refused:
            return std::nullopt;
        case CaptureTextParser::Verdict::RawBytes:
            break;
    }
    return RawBytes(contents);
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
