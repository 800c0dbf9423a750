#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A Windows-profile style INI text held line by line, so that changing one key rewrites that one
// line and leaves every other line (comments, blank lines, unknown keys, odd spacing) as it was.
// Section and key names match regardless of ASCII letter case; the first matching section and the
// first matching key in it win, as with the Windows profile functions. A UTF-8 byte-order mark at
// the start (what many Windows editors write) is no part of the first line, and is kept when the
// text is written back.
class IniDocument {
  public:
    IniDocument() = default;
    explicit IniDocument(std::string_view text);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // Sets the key's value, adding the key to the end of its section, or the section to the end
    // of the text, when missing.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string ToString() const;

    // Lines (counted from 1) that begin with a byte-order mark after the start of the text, as
    // happens when two files are pasted together: the mark hides the line's section or key.
    std::vector<std::size_t> StrayMarkLines() const;

  private:
    struct Line {
        std::string text;  // without its line ending
        std::string ending;
    };

    std::optional<std::size_t> FindSection(std::string_view section) const;
    // Index of the first line after the section's header that belongs to the next section.
    std::size_t SectionEnd(std::size_t header) const;
    std::optional<std::size_t> FindKey(std::size_t header, std::string_view key) const;
    std::string NewLineEnding() const;

    bool byteOrderMark_ = false;
    std::vector<Line> lines_;
};

}  // namespace velmora
