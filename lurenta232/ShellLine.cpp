#include "ShellLine.h"

#include <array>

#include "ExchangeTiming.h"
#include "FlipperShell.h"

namespace velmora::device {

namespace flipper = protocol::flipper;

namespace {

constexpr char kEscape = 0x1B;
// The prompt is looked for in this much of the end of an output that outgrew what is kept.
constexpr std::size_t kTailChars = 256;
// Prompts and Ctrl+C echoes that may lead the echo: more than this before it is no shell of ours.
constexpr std::size_t kBeforeEchoChars = 4096;
// How long a stoppable wait reads before it looks whether it was asked to stop.
constexpr int kStopLookMs = 20;

// Whether the escape sequence at `at` is whole in `text`: ESC [ parameters final-byte, or ESC and
// one more character.
bool EscapeComplete(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return false;
    }
    if (text[at + 1] != '[') {
        return true;
    }
    for (auto i = at + 2; i < text.size(); ++i) {
        if (text[i] >= 0x40 && text[i] <= 0x7E) {
            return true;
        }
    }
    return false;
}

// A prompt that was still on its way when the line was cleared (the answer to a Ctrl+C that came
// after the command had already ended) may lead the echo; it is no part of it.
std::string_view WithoutStrayPrompts(std::string_view plain) {
    while (true) {
        if (plain.substr(0, flipper::kInterruptEcho.size()) == flipper::kInterruptEcho) {
            plain.remove_prefix(flipper::kInterruptEcho.size());
        } else if (plain.substr(0, flipper::kPrompt.size()) == flipper::kPrompt) {
            plain.remove_prefix(flipper::kPrompt.size());
        } else {
            return plain;
        }
    }
}

}  // namespace

void ShellLine::Reset(std::string_view echo) {
    pending_.clear();
    beforeEcho_.clear();
    output_.clear();
    tail_.clear();
    dropped_ = 0;
    echo_ = echo;
    echoed_ = echo.empty();
    mismatch_ = false;
}

void ShellLine::SendCommand(const BackendContext& context, std::string_view command) {
    std::array<std::uint8_t, 1024> buffer{};
    std::size_t dropped = 0;
    while (const auto got = context.link.Read(buffer.data(), buffer.size(), 0)) {
        dropped += got;
    }
    if (dropped > 0) {
        context.log.Note("dropped " + std::to_string(dropped) +
                         " byte(s) left on the line before the command");
    }
    Reset(command);
    std::string line(command);
    line += flipper::kEnter;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    context.log.Sent({bytes, line.size()});
    context.link.Write(bytes, line.size(), context.timing.writeMs);
}

void ShellLine::SendInterrupt(const BackendContext& context) {
    const std::uint8_t interrupt = flipper::kInterrupt;
    context.log.Sent({&interrupt, 1});
    context.link.Write(&interrupt, 1, context.timing.writeMs);
}

void ShellLine::ExpectUnasked() {
    Reset({});
}

void ShellLine::Take(std::string_view bytes) {
    pending_ += bytes;
    auto whole = pending_.size();
    const auto escape = pending_.rfind(kEscape);
    if (escape != std::string::npos && !EscapeComplete(pending_, escape)) {
        whole = escape;
    }
    const auto plain = flipper::Plain(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    TakePlain(plain);
}

void ShellLine::TakePlain(std::string_view plain) {
    if (echoed_) {
        AddOutput(plain);
        return;
    }
    if (mismatch_) {
        return;
    }
    beforeEcho_ += plain;
    const auto text = WithoutStrayPrompts(beforeEcho_);
    const std::string expected = echo_ + std::string(flipper::kNewLine);
    const auto compared = std::min(text.size(), expected.size());
    if (text.substr(0, compared) != std::string_view(expected).substr(0, compared) ||
        beforeEcho_.size() > kBeforeEchoChars) {
        mismatch_ = true;
        return;
    }
    if (text.size() >= expected.size()) {
        echoed_ = true;
        const std::string behind(text.substr(expected.size()));
        beforeEcho_.clear();
        AddOutput(behind);
    }
}

void ShellLine::AddOutput(std::string_view plain) {
    if (dropped_ == 0 && output_.size() + plain.size() <= kKeptChars) {
        output_ += plain;
        return;
    }
    const auto room = kKeptChars - std::min(kKeptChars, output_.size());
    output_ += plain.substr(0, room);
    dropped_ += plain.size() - std::min(room, plain.size());
    tail_ += plain.substr(std::min(room, plain.size()));
    if (tail_.size() > 2 * kTailChars) {
        tail_.erase(0, tail_.size() - kTailChars);
    }
}

bool ShellLine::EndsWithPrompt() const {
    if (dropped_ == 0) {
        return flipper::EndsWithPrompt(output_);
    }
    return flipper::EndsWithPrompt(tail_);
}

ShellLine::Arrival ShellLine::Await(const BackendContext& context, Clock::time_point by,
                                    const std::function<bool(std::string_view)>& found,
                                    bool stoppable) {
    std::array<std::uint8_t, 4096> buffer{};
    std::string logged;
    std::size_t taken = 0;
    auto arrival = Arrival::TimedOut;
    while (true) {
        // Even with no time left, whatever has already arrived is taken, once.
        const int left = MsUntil(by);
        const auto got = context.link.Read(buffer.data(), buffer.size(),
                                           stoppable ? std::min(left, kStopLookMs) : left);
        if (got > 0) {
            taken += got;
            const auto room = kLoggedBytes - std::min(kLoggedBytes, logged.size());
            logged.append(reinterpret_cast<const char*>(buffer.data()), std::min(room, got));
            Take({reinterpret_cast<const char*>(buffer.data()), got});
            if (mismatch_) {
                arrival = Arrival::EchoMismatch;
                break;
            }
            if (echoed_ && EndsWithPrompt()) {
                arrival = Arrival::Prompt;
                break;
            }
            // An output beyond what is kept is no answer the caller knows.
            if (echoed_ && found && dropped_ == 0 && found(output_)) {
                arrival = Arrival::Found;
                break;
            }
        }
        if (stoppable && context.ReadStopped()) {
            arrival = Arrival::Stopped;
            break;
        }
        if (left == 0 || (got == 0 && !stoppable) || Clock::now() >= by) {
            break;
        }
    }
    if (!logged.empty()) {
        context.log.Received({reinterpret_cast<const std::uint8_t*>(logged.data()), logged.size()});
    }
    if (taken > logged.size()) {
        context.log.Note("an answer of " + std::to_string(taken) + " bytes within " +
                         "its wait: the log shows its first " + std::to_string(logged.size()));
    }
    return arrival;
}

}  // namespace velmora::device
