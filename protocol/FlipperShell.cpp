#include "FlipperShell.h"

#include <algorithm>
#include <cctype>

namespace velmora::protocol::flipper {

namespace {

constexpr char kEscape = 0x1B;
constexpr char kBell = 0x07;

bool StartsWith(std::string_view text, std::string_view lead) {
    return text.substr(0, lead.size()) == lead;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string WriteCommand(const Record& record) {
    return "rfid write " + record.protocol + " " + HexText(record.data);
}

std::string Plain(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kBell) {
            continue;
        }
        if (c != kEscape) {
            plain += c;
            continue;
        }
        // ESC [ parameters final-byte, or ESC and one more character.
        if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7E)) {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return plain;
}

std::vector<std::string> Lines(std::string_view plain) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= plain.size()) {
        auto end = plain.find('\n', start);
        if (end == std::string_view::npos) {
            end = plain.size();
        }
        auto line = plain.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

bool EndsWithPrompt(std::string_view plain) {
    constexpr std::string_view kMark = ">: ";
    if (plain.size() < kMark.size() || plain.substr(plain.size() - kMark.size()) != kMark) {
        return false;
    }
    return plain.size() == kMark.size() || plain[plain.size() - kMark.size() - 1] == '\n';
}

Refusal RefusalIn(std::string_view plain) {
    if (plain.find(kUnknownCommand13) != std::string_view::npos ||
        plain.find(kUnknownCommand12) != std::string_view::npos) {
        return Refusal::UnknownCommand;
    }
    if (plain.find(kPluginNotLoaded13) != std::string_view::npos) {
        return Refusal::PluginNotLoaded;
    }
    if (plain.find(kApplicationOpen13) != std::string_view::npos ||
        plain.find(kApplicationOpen12) != std::string_view::npos) {
        return Refusal::ApplicationOpen;
    }
    return Refusal::None;
}

std::optional<std::string> FirmwareLine(std::string_view plain) {
    for (const auto& line : Lines(plain)) {
        if (StartsWith(line, kFirmwareLineLead)) {
            return Trimmed(std::string_view(line).substr(kFirmwareLineLead.size()));
        }
        if (StartsWith(line, kDeviceInfoVersionKey)) {
            const auto colon = line.find(':');
            if (colon != std::string::npos &&
                Trimmed(std::string_view(line).substr(0, colon)) == kDeviceInfoVersionKey) {
                return Trimmed(std::string_view(line).substr(colon + 1));
            }
        }
    }
    return std::nullopt;
}

std::optional<Version> VersionIn(std::string_view firmwareLine) {
    for (std::size_t i = 0; i < firmwareLine.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(firmwareLine[i])) == 0 ||
            (i > 0 && std::isalnum(static_cast<unsigned char>(firmwareLine[i - 1])) != 0)) {
            continue;
        }
        int numbers[3] = {0, 0, 0};
        int count = 0;
        std::size_t at = i;
        while (count < 3 && at < firmwareLine.size() &&
               std::isdigit(static_cast<unsigned char>(firmwareLine[at])) != 0) {
            int value = 0;
            while (at < firmwareLine.size() &&
                   std::isdigit(static_cast<unsigned char>(firmwareLine[at])) != 0) {
                value = std::min(value * 10 + (firmwareLine[at] - '0'), 255);
                ++at;
            }
            numbers[count++] = value;
            if (at + 1 < firmwareLine.size() && firmwareLine[at] == '.') {
                ++at;
            } else {
                break;
            }
        }
        if (count >= 2) {
            return Version{numbers[0], numbers[1], numbers[2]};
        }
    }
    return std::nullopt;
}

std::optional<Record> ReadRecord(const std::vector<std::string>& lines) {
    const auto start = std::find(lines.begin(), lines.end(), std::string(kPressCtrlC));
    if (start == lines.end()) {
        return std::nullopt;
    }
    for (auto line = start + 1; line != lines.end() && *line != kReadingStopped; ++line) {
        const auto space = line->find(' ');
        // An info line ("FC: 123") has a colon behind its first word; a protocol name never does.
        if (space == std::string::npos || space == 0 || (*line)[space - 1] == ':' ||
            line->find(' ', space + 1) != std::string::npos) {
            continue;
        }
        if (auto data = ParseHexText(line->substr(space + 1)); data && !data->empty()) {
            return Record{line->substr(0, space), std::move(*data)};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::protocol::flipper
