#include "ExchangeLog.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

namespace velmora::device {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes, HiddenBytes hidden = {}) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= hidden.first && i < hidden.first + hidden.count) {
            text += i == 0 ? "**" : " **";
            continue;
        }
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string TwoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

std::string ExchangeLog::FormatTime(const std::string& pattern,
                                    std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    const std::tm local = LocalTime(seconds);

    std::string text;
    std::size_t i = 0;
    const auto startsWith = [&](const char* token) {
        return pattern.compare(i, std::char_traits<char>::length(token), token) == 0;
    };
    while (i < pattern.size()) {
        if (startsWith("yyyy")) {
            text += std::to_string(local.tm_year + 1900);
            i += 4;
        } else if (startsWith("yy")) {
            text += TwoDigits((local.tm_year + 1900) % 100);
            i += 2;
        } else if (startsWith("zzz")) {
            char ms[8];
            std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(millis));
            text += ms;
            i += 3;
        } else if (startsWith("dd")) {
            text += TwoDigits(local.tm_mday);
            i += 2;
        } else if (startsWith("mm")) {
            text += TwoDigits(local.tm_mon + 1);
            i += 2;
        } else if (startsWith("hh")) {
            text += TwoDigits(local.tm_hour);
            i += 2;
        } else if (startsWith("nn")) {
            text += TwoDigits(local.tm_min);
            i += 2;
        } else if (startsWith("ss")) {
            text += TwoDigits(local.tm_sec);
            i += 2;
        } else {
            text += pattern[i];
            ++i;
        }
    }
    return text;
}

void ExchangeLog::Sent(std::span<const std::uint8_t> bytes, HiddenBytes hidden) {
    if (enabled()) {
        Append(settings_.sendPrefix + Hex(bytes, hidden));
    }
}

void ExchangeLog::Received(std::span<const std::uint8_t> bytes) {
    if (enabled()) {
        Append(settings_.receivePrefix + Hex(bytes));
    }
}

void ExchangeLog::Failure(std::uint8_t code, const std::string& description) {
    if (enabled()) {
        char number[8];
        std::snprintf(number, sizeof number, "%02X", code);
        Append(std::string("! result ") + number + ": " + description);
    }
}

void ExchangeLog::Note(const std::string& text) {
    if (enabled()) {
        Append("! note: " + text);
    }
}

void ExchangeLog::Configure(Settings settings) {
    Flush();
    settings_ = std::move(settings);
    file_.Close();
}

void ExchangeLog::Append(const std::string& body) {
    lines_ += FormatTime(settings_.timeFormat, std::chrono::system_clock::now());
    lines_ += body;
    lines_ += '\n';
}

void ExchangeLog::Flush() {
    if (lines_.empty()) {
        return;
    }
    std::string lines;
    lines.swap(lines_);
    std::error_code error;
    const auto size = std::filesystem::file_size(settings_.file, error);
    const bool exists = !error;
    if (file_.valid() && !file_.StillAt(settings_.file)) {
        file_.Close();
    }
    if (exists && size + lines.size() > settings_.maxBytes) {
        auto rotated = settings_.file;
        rotated += ".1";
        LogFile::Rotate(settings_.file, rotated);
        file_.Close();
    }
    if (!file_.valid()) {
        file_.Open(settings_.file);
    }
    if (!file_.valid()) {
        return;  // a log that cannot be written never stops an exchange
    }
    if (!file_.Append(lines)) {
        file_.Close();
    }
}

}  // namespace velmora::device
