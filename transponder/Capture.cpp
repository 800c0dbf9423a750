#include "Capture.h"

#include "CaptureParser.h"

namespace velmora::transponder {

std::optional<Capture> ParseCapture(std::string_view contents) {
    try {
        CaptureParser parser(kMaxCaptureFileBytes, contents.size());
        parser.Feed(contents);
        return parser.Finish();
    } catch (const CaptureError&) {
        return std::nullopt;
    }
}

std::string FormatCapture(const Capture& capture) {
    std::string text;
    text.reserve(capture.samples.size() * kWidestWrittenSample);
    for (const std::int8_t sample : capture.samples) {
        text += std::to_string(sample);
        text += '\n';
    }
    return text;
}

}  // namespace velmora::transponder
