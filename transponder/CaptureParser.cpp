#include "CaptureParser.h"

#include <algorithm>
#include <cstdio>

namespace velmora::transponder {

namespace {

// As much of a refused word as its message quotes.
constexpr std::size_t kQuotedBytes = 24;
// A magnitude past every sample; digits beyond it change nothing.
constexpr int kPastAnySample = 1000;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length of the UTF-8 sequence `lead` starts, or 0 when it starts none; `second` is checked
// for the overlong forms, surrogates and code points past U+10FFFF that no text writer makes.
std::size_t Utf8Length(unsigned char lead, unsigned char second) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool overlong = lead == 0xE0 && second < 0xA0;
        const bool surrogate = lead == 0xED && second > 0x9F;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool overlong = lead == 0xF0 && second < 0x90;
        const bool beyond = lead == 0xF4 && second > 0x8F;
        return overlong || beyond ? 0 : 4;
    }
    return 0;
}

// Whether `bytes` could be (the start of, unless `whole`) a text file.
bool LooksLikeText(std::string_view bytes, bool whole) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x80) {
            if ((c < 0x20 && !IsSeparator(static_cast<char>(c))) || c == 0x7F) {
                return false;
            }
            ++at;
            continue;
        }
        if (at + 1 == bytes.size()) {
            return !whole && Utf8Length(c, 0x80) != 0;
        }
        const std::size_t length = Utf8Length(c, static_cast<unsigned char>(bytes[at + 1]));
        if (length == 0) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if (at + i == bytes.size()) {
                return !whole;  // cut off where the decision was taken
            }
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// A word as the message shows it: printable ASCII as it is, every other byte as \xHH, so that a
// hostile file cannot send control sequences to the operator's terminal.
std::string Quoted(std::string_view word, bool cut) {
    std::string text = "\"";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    text += cut ? "...\"" : "\"";
    return text;
}

}  // namespace

CaptureError TooLargeError(std::size_t maxBytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string limit = maxBytes % kMiB == 0 ? std::to_string(maxBytes / kMiB) + " MiB"
                                                   : std::to_string(maxBytes) + " bytes";
    return CaptureError(CaptureError::Kind::TooLarge,
                        "too large: more than " + limit + ", far beyond any capture");
}

CaptureParser::CaptureParser(std::size_t maxBytes, std::size_t expectedBytes)
    : maxBytes_(maxBytes), expectedBytes_(std::min(expectedBytes, maxBytes)) {}

void CaptureParser::Feed(std::string_view bytes) {
    if (bytes.size() > maxBytes_ - bytesSeen_) {
        throw TooLargeError(maxBytes_);
    }
    bytesSeen_ += bytes.size();
    if (kind_ == Kind::Undecided) {
        const std::size_t taken = std::min(bytes.size(), kCaptureKindBytes - head_.size());
        head_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (head_.size() < kCaptureKindBytes) {
            return;
        }
        Decide(false);
    }
    if (kind_ == Kind::Text) {
        FeedText(bytes);
    } else {
        capture_.samples.insert(capture_.samples.end(), bytes.begin(), bytes.end());
    }
}

Capture CaptureParser::Finish() {
    if (bytesSeen_ == 0) {
        throw CaptureError(CaptureError::Kind::NotACapture, "not a capture: the file is empty");
    }
    if (kind_ == Kind::Undecided) {
        Decide(true);
    }
    if (kind_ == Kind::Text) {
        EndWord();
        if (capture_.samples.empty()) {
            throw CaptureError(CaptureError::Kind::NotACapture,
                               "not a capture: no samples, only blank lines");
        }
    }
    return std::move(capture_);
}

void CaptureParser::Decide(bool fileEnded) {
    std::string head = std::move(head_);
    head_.clear();
    if (LooksLikeText(head, fileEnded)) {
        kind_ = Kind::Text;
        FeedText(head);
        return;
    }
    kind_ = Kind::Raw;
    capture_.samples.reserve(std::max(expectedBytes_, head.size()));
    capture_.samples.assign(head.begin(), head.end());
}

void CaptureParser::FeedText(std::string_view text) {
    for (const char c : text) {
        if (IsSeparator(c)) {
            EndWord();
            line_ += c == '\n' ? 1 : 0;
            continue;
        }
        const bool first = !inWord_;
        if (first) {
            inWord_ = true;
            wordBroken_ = false;
            negative_ = false;
            digits_ = 0;
            magnitude_ = 0;
            wordStart_.clear();
        }
        if (wordStart_.size() <= kQuotedBytes) {
            wordStart_ += c;
        }
        if (c >= '0' && c <= '9') {
            ++digits_;
            magnitude_ = std::min(magnitude_ * 10 + (c - '0'), kPastAnySample);
        } else if (first && (c == '+' || c == '-')) {
            negative_ = c == '-';
        } else {
            wordBroken_ = true;
        }
        // A broken word is refused once the message has all of it it quotes: a file of one
        // endless word must not be read to its end first.
        if (wordBroken_ && wordStart_.size() > kQuotedBytes) {
            RefuseWord();
        }
    }
}

void CaptureParser::EndWord() {
    if (!inWord_) {
        return;
    }
    inWord_ = false;
    const int value = negative_ ? -magnitude_ : magnitude_;
    if (wordBroken_ || digits_ == 0 || value < -128 || value > 127) {
        RefuseWord();
    }
    capture_.samples.push_back(static_cast<std::int8_t>(value));
}

void CaptureParser::RefuseWord() const {
    const bool cut = wordStart_.size() > kQuotedBytes;
    throw CaptureError(CaptureError::Kind::NotACapture,
                       "not a capture: line " + std::to_string(line_) + ": " +
                           Quoted(std::string_view(wordStart_).substr(0, kQuotedBytes), cut) +
                           " is not a sample (a whole number -128..127 in decimal, one per line)");
}

}  // namespace velmora::transponder
