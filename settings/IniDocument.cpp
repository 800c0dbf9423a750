#include "IniDocument.h"

#include <algorithm>

namespace velmora {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

std::optional<std::string_view> SectionName(std::string_view line) {
    const auto trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[') {
        return std::nullopt;
    }
    const auto close = trimmed.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(trimmed.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::size_t valueStart;  // offset in the line just after '='
};

std::optional<KeyValue> ParseKeyLine(std::string_view line) {
    const auto trimmed = Trim(line);
    if (trimmed.empty() || IsComment(trimmed) || trimmed.front() == '[') {
        return std::nullopt;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyValue{Trim(line.substr(0, equals)), equals + 1};
}

}  // namespace

IniDocument::IniDocument(std::string_view text) {
    // Left in, the mark would make the first line "\xEF\xBB\xBF[Common]", no section at all.
    if (text.starts_with(kUtf8ByteOrderMark)) {
        byteOrderMark_ = true;
        text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view body = text.substr(0, newline);
        std::string_view ending;
        if (newline != std::string_view::npos) {
            ending = "\n";
            if (!body.empty() && body.back() == '\r') {
                body.remove_suffix(1);
                ending = "\r\n";
            }
            text.remove_prefix(newline + 1);
        } else {
            text = {};
        }
        lines_.push_back(Line{std::string(body), std::string(ending)});
    }
}

std::vector<std::size_t> IniDocument::StrayMarkLines() const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (std::string_view(lines_[i].text).find(kUtf8ByteOrderMark) != std::string_view::npos) {
            found.push_back(i + 1);
        }
    }
    return found;
}

std::optional<std::size_t> IniDocument::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i].text);
        if (name && EqualsIgnoringCase(*name, section)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !SectionName(lines_[i].text)) {
        ++i;
    }
    return i;
}

std::optional<std::size_t> IniDocument::FindKey(std::size_t header, std::string_view key) const {
    const auto end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto parsed = ParseKeyLine(lines_[i].text);
        if (parsed && EqualsIgnoringCase(parsed->key, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const auto header = FindSection(section);
    if (!header) {
        return std::nullopt;
    }
    const auto index = FindKey(*header, key);
    if (!index) {
        return std::nullopt;
    }
    const std::string_view line = lines_[*index].text;
    return std::string(Trim(line.substr(ParseKeyLine(line)->valueStart)));
}

std::string IniDocument::NewLineEnding() const {
    for (const auto& line : lines_) {
        if (!line.ending.empty()) {
            return line.ending;
        }
    }
    return "\n";
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const auto ending = NewLineEnding();
    // The last line may lack its line ending; anything appended after it needs one.
    const auto terminateLastLine = [&] {
        if (!lines_.empty() && lines_.back().ending.empty()) {
            lines_.back().ending = ending;
        }
    };

    const auto header = FindSection(section);
    if (!header) {
        terminateLastLine();
        // Built by appending: GCC 12 at -O3 takes "[" + std::string(...) for an overlapping copy.
        std::string headerLine = "[";
        headerLine.append(section).append("]");
        lines_.push_back(Line{std::move(headerLine), ending});
        lines_.push_back(Line{std::string(key) + "=" + std::string(value), ending});
        return;
    }
    if (const auto index = FindKey(*header, key)) {
        auto& line = lines_[*index].text;
        auto valueStart = ParseKeyLine(line)->valueStart;
        while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) {
            ++valueStart;
        }
        line = line.substr(0, valueStart) + std::string(value);
        return;
    }
    // New keys go after the section's last non-blank line, so blank lines that separate it from
    // the next section stay where they are.
    auto insertAt = SectionEnd(*header);
    while (insertAt > *header + 1 && Trim(lines_[insertAt - 1].text).empty()) {
        --insertAt;
    }
    if (insertAt == lines_.size()) {
        terminateLastLine();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{std::string(key) + "=" + std::string(value), ending});
}

std::string IniDocument::ToString() const {
    std::string text(byteOrderMark_ ? kUtf8ByteOrderMark : std::string_view());
    for (const auto& line : lines_) {
        text += line.text;
        text += line.ending;
    }
    return text;
}

}  // namespace velmora
