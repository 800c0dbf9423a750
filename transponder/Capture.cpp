#include "Capture.h"

#include <algorithm>
#include <charconv>

namespace velmora::transponder {

namespace {

bool LooksLikeText(std::string_view contents) {
    const bool allText = std::all_of(contents.begin(), contents.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '\t' ||
               c == '\r' || c == '\n';
    });
    return allText && contents.find_first_of("0123456789") != std::string_view::npos;
}

std::optional<Capture> ParseText(std::string_view contents) {
    Capture capture;
    std::size_t at = 0;
    while (true) {
        at = contents.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(contents.find_first_of(" \t\r\n", at), contents.size());
        std::string_view word = contents.substr(at, end - at);
        if (word.starts_with('+')) {
            word.remove_prefix(1);
        }
        int value = 0;
        const auto [ptr, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || ptr != word.data() + word.size() || value < -128 ||
            value > 127) {
            return std::nullopt;
        }
        capture.samples.push_back(static_cast<std::int8_t>(value));
        at = end;
    }
    return capture;
}

}  // namespace

std::optional<Capture> ParseCapture(std::string_view contents) {
    if (contents.empty()) {
        return std::nullopt;
    }
    if (LooksLikeText(contents)) {
        return ParseText(contents);
    }
    Capture capture;
    capture.samples.reserve(contents.size());
    for (const char byte : contents) {
        capture.samples.push_back(static_cast<std::int8_t>(byte));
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
