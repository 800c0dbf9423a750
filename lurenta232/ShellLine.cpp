#include "ShellLine.h"

#include <array>

#include "ExchangeTiming.h"
#include "FlipperShell.h"

namespace velmora::device {

namespace flipper = protocol::flipper;

namespace {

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
    raw_.clear();
    output_.clear();
    echo_ = command;
    echoed_ = command.empty();
    mismatch_ = false;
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
    raw_.clear();
    output_.clear();
    echo_.clear();
    echoed_ = true;
    mismatch_ = false;
}

void ShellLine::Settle() {
    const auto plain = flipper::Plain(raw_);
    if (echo_.empty()) {
        output_ = plain;
        return;
    }
    const auto text = WithoutStrayPrompts(plain);
    const std::string expected = echo_ + std::string(flipper::kNewLine);
    const auto compared = std::min(text.size(), expected.size());
    if (text.substr(0, compared) != std::string_view(expected).substr(0, compared)) {
        mismatch_ = true;
        return;
    }
    echoed_ = text.size() >= expected.size();
    output_ = echoed_ ? std::string(text.substr(expected.size())) : std::string();
}

ShellLine::Arrival ShellLine::Await(const BackendContext& context, Clock::time_point by,
                                    const std::function<bool(std::string_view)>& found) {
    std::array<std::uint8_t, 512> buffer{};
    const auto firstNew = raw_.size();
    auto arrival = Arrival::TimedOut;
    while (true) {
        // Even with no time left, whatever has already arrived is taken.
        const auto got = context.link.Read(buffer.data(), buffer.size(), MsUntil(by));
        if (got == 0) {
            break;
        }
        raw_.append(reinterpret_cast<const char*>(buffer.data()), got);
        Settle();
        if (mismatch_) {
            arrival = Arrival::EchoMismatch;
            break;
        }
        if (!echoed_) {
            continue;
        }
        if (flipper::EndsWithPrompt(output_)) {
            arrival = Arrival::Prompt;
            break;
        }
        if (found && found(output_)) {
            arrival = Arrival::Found;
            break;
        }
    }
    if (raw_.size() > firstNew) {
        context.log.Received({reinterpret_cast<const std::uint8_t*>(raw_.data()) + firstNew,
                              raw_.size() - firstNew});
    }
    return arrival;
}

}  // namespace velmora::device
