#include "Device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "Codes.h"
#include "Frame.h"

namespace velmora::device {
namespace {

using protocol::FrameParser;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLongestFrameBytes = protocol::kFrameOverhead + protocol::kMaxBody;
constexpr std::int64_t kBitsPerByte = 10;  // 8N1: start bit, 8 data bits, stop bit

// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// A text field of a record, or nothing when its terminator is missing: a path or pattern that
// does not fit is refused, never cut.
std::optional<std::string> TerminatedText(const char* field, std::size_t capacity) {
    const auto length = ::strnlen(field, capacity);
    if (length == capacity) {
        return std::nullopt;
    }
    return std::string(field, length);
}

}  // namespace

ExchangeTiming ExchangeTiming::For(const TPortParams& params, const TimeoutLimits& limits,
                                   std::string& note) {
    std::string changed;
    const auto keep = [&](const char* field, std::int32_t value) {
        const auto kept = std::clamp(value, limits.floorMs, limits.ceilingMs);
        if (kept != value) {
            changed += (changed.empty() ? "" : ", ") + std::string(field) + " " +
                       std::to_string(value) + " ms taken as " + std::to_string(kept) + " ms";
        }
        return kept;
    };
    ExchangeTiming timing;
    timing.writeMs = keep("WriteTimeout", params.WriteTimeout);
    timing.totalMs = keep("TotalTimeout", params.TotalTimeout);
    timing.nextCharMs = keep("NextCharTimeout", params.NextCharTimeout);
    const std::int64_t baud = std::max(params.Baud, kSlowestBaud);
    if (baud != params.Baud) {
        changed += (changed.empty() ? "" : ", ") + std::string("Baud ") +
                   std::to_string(params.Baud) + " counts as " + std::to_string(baud) +
                   " for the answer's deadline";
    }
    timing.frameMs = static_cast<int>((kLongestFrameBytes * kBitsPerByte * 1000 + baud - 1) / baud);
    note = changed.empty() ? std::string()
                           : "port record kept within " + std::to_string(limits.floorMs) + ".." +
                                 std::to_string(limits.ceilingMs) + " ms: " + changed;
    return timing;
}

Device::Device(std::filesystem::path portsFolder, PortLister listSystemPorts, TimeoutLimits limits)
    : portsFolder_(std::move(portsFolder)),
      listSystemPorts_(std::move(listSystemPorts)),
      limits_(limits) {
    if (!listSystemPorts_) {
        listSystemPorts_ = ListSystemPorts;
    }
    std::string note;
    timing_ = ExchangeTiming::For(port_, limits_, note);
}

std::uint8_t Device::SetProtocolParams(const TProtocolParams& params) {
    if (params.Protocol != 1) {
        return protocol::kRecordRefused;
    }
    protocol_ = params;
    return protocol::kRecordAccepted;
}

std::uint8_t Device::SetPortParams(const TPortParams& params) {
    if (params.Size != static_cast<std::int32_t>(sizeof(TPortParams))) {
        return protocol::kRecordRefused;
    }
    // New line settings take effect by opening the line again.
    link_.reset();
    port_ = params;
    std::string note;
    timing_ = ExchangeTiming::For(port_, limits_, note);
    clampNote_ = note.empty() ? std::nullopt : std::optional<std::string>(note);
    return protocol::kRecordAccepted;
}

std::uint8_t Device::SetLogParams(const TLogParams& params) {
    if (params.Size != static_cast<std::int32_t>(sizeof(TLogParams))) {
        return protocol::kRecordRefused;
    }
    const auto file = TerminatedText(params.LogFile, sizeof params.LogFile);
    const auto pattern = TerminatedText(params.TimeFormat, sizeof params.TimeFormat);
    const auto send = TerminatedText(params.SendPrefix, sizeof params.SendPrefix);
    const auto receive = TerminatedText(params.ReceivePrefix, sizeof params.ReceivePrefix);
    if (!file || !pattern || !send || !receive) {
        log_.Configure({});
        return protocol::kRecordRefused;
    }
    log_.Configure({*file, *pattern, *send, *receive});
    return protocol::kRecordAccepted;
}

std::uint8_t Device::Fail(std::uint8_t code, const std::string& description) {
    log_.Failure(code, description);
    return code;
}

std::uint8_t Device::Exchange(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data, std::int32_t* responseLength,
                              std::uint8_t* response) {
    // A log set up after the port record still learns what was clamped.
    if (clampNote_ && log_.enabled()) {
        log_.Note(*clampNote_);
        clampNote_.reset();
    }
    if (responseLength == nullptr) {
        return Fail(protocol::kResultInvalidArguments, "no response length");
    }
    const auto capacity = *responseLength;
    *responseLength = 0;
    if (capacity < 0 || (capacity > 0 && response == nullptr) || dataLength < 0 ||
        static_cast<std::size_t>(dataLength) > protocol::kMaxData ||
        (dataLength > 0 && data == nullptr)) {
        return Fail(protocol::kResultInvalidArguments, "invalid arguments");
    }

    if (port_.Port == 0) {
        return Fail(protocol::kResultPortNotSet, "port number not set");
    }
    if (link_ && !StillNamed(port_.Port, portsFolder_, linkTarget_)) {
        link_.reset();
    }
    if (!link_) {
        if (const auto failed = OpenLine()) {
            return failed;
        }
    }

    const auto request = protocol::EncodeFrame(
        protocol::kRequestMarker, command,
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(dataLength)));
    try {
        // Bytes left over from an earlier answer that came too late must not be taken for this one.
        DropStaleInput();
        log_.Sent(request);
        link_->Write(request.data(), request.size(), timing_.writeMs);
        return ReceiveAnswer(capacity, responseLength, response);
    } catch (const LinkError& error) {
        link_.reset();
        return Fail(error.code(), error.what());
    }
}

// 0 once the line is open, or the failure's result code.
std::uint8_t Device::OpenLine() {
    abandoned_.reset();
    const auto failed = [this](const std::string& reason,
                               std::uint8_t code = protocol::kResultOpenFailed) {
        if (reason != openFailure_) {
            openFailure_ = reason;
            log_.Failure(code, reason);
        }
        return code;
    };
    const auto target =
        ResolvePort(port_.Port, portsFolder_, listSystemPorts_, entriesSeen_.contains(port_.Port));
    if (target.throughEntry) {
        entriesSeen_.insert(port_.Port);
    }
    if (target.device.empty()) {
        return failed(target.problem);
    }
    ConfirmTerminal confirm;
    if (!target.servedLink.empty()) {
        confirm = [&target] {
            if (const auto reason = TerminalNotServed(target.servedLink, target.device)) {
                throw LinkError(protocol::kResultOpenFailed, *reason);
            }
        };
    }
    try {
        // Once before the terminal is opened at all, and once more (inside) before its line
        // settings are touched, in case its server ended in between.
        if (confirm) {
            confirm();
        }
        link_ = OpenSerialLink(target.device, port_.Baud, confirm);
    } catch (const LinkError& error) {
        return failed(error.what(), error.code());
    }
    linkTarget_ = target;
    openFailure_.clear();
    return 0;
}

void Device::DropStaleInput() {
    std::array<std::uint8_t, 256> buffer{};
    std::size_t dropped = 0;
    while (const auto got = link_->Read(buffer.data(), buffer.size(), 0)) {
        dropped += got;
    }
    if (abandoned_) {
        // The reader may still be sending the answer given up on: take its rest as an answer
        // would come in, the first byte within TotalTimeout and each further one within
        // NextCharTimeout, for no longer in all than an answer may take.
        const auto owed = abandoned_->owed;
        abandoned_.reset();
        const auto giveUpBy =
            Clock::now() +
            std::chrono::milliseconds(timing_.totalMs + timing_.frameMs + timing_.nextCharMs);
        std::size_t rest = dropped;
        while (!owed || rest < *owed) {
            const auto wait =
                std::min(MsUntil(giveUpBy), rest == 0 ? timing_.totalMs : timing_.nextCharMs);
            const auto want = owed ? std::min(buffer.size(), *owed - rest) : buffer.size();
            const auto got = link_->Read(buffer.data(), want, wait);
            if (got == 0) {
                break;
            }
            rest += got;
        }
        dropped = rest;
    }
    if (dropped > 0) {
        log_.Note("dropped " + std::to_string(dropped) +
                  " byte(s) left on the line before the request");
    }
}

std::uint8_t Device::ReceiveAnswer(std::int32_t capacity, std::int32_t* responseLength,
                                   std::uint8_t* response) {
    FrameParser parser(protocol::kAnswerMarker);
    std::vector<std::uint8_t> received;
    std::array<std::uint8_t, protocol::kMaxBody + protocol::kFrameOverhead> buffer{};
    bool stray = false;

    // The first byte within TotalTimeout; then the whole frame within the time the longest frame
    // takes on the line plus NextCharTimeout, however the bytes are spread. Gaps alone would let
    // an answer that trickles in just inside NextCharTimeout hold the caller for 67 of them.
    const auto firstByteBy = Clock::now() + std::chrono::milliseconds(timing_.totalMs);
    Clock::time_point answerBy{};
    while (parser.state() == FrameParser::State::NeedMore) {
        int wait = 0;
        bool deadlineNear = false;
        if (received.empty()) {
            wait = MsUntil(firstByteBy);
        } else {
            const int left = MsUntil(answerBy);
            deadlineNear = left <= timing_.nextCharMs;
            wait = std::min(left, timing_.nextCharMs);
        }
        // Even with no time left, whatever has already arrived is taken.
        const auto got = link_->Read(buffer.data(), parser.Missing(), wait);
        if (got == 0) {
            if (received.empty()) {
                return Fail(protocol::kResultNoAnswer, "no answer");
            }
            log_.Received(received);
            // Marker and length in: the frame's size is known, and so is what it still owes.
            abandoned_ = AbandonedAnswer{
                received.size() >= 2 ? std::optional<std::size_t>(parser.Missing()) : std::nullopt};
            if (deadlineNear) {
                return Fail(protocol::kResultUnparsable,
                            "answer not complete within " +
                                std::to_string(timing_.frameMs + timing_.nextCharMs) +
                                " ms of its first byte (longest frame " +
                                std::to_string(timing_.frameMs) + " ms + NextCharTimeout " +
                                std::to_string(timing_.nextCharMs) + " ms)");
            }
            return Fail(protocol::kResultUnparsable, "answer broke off");
        }
        if (received.empty()) {
            answerBy =
                Clock::now() + std::chrono::milliseconds(timing_.frameMs + timing_.nextCharMs);
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (parser.state() != FrameParser::State::NeedMore) {
                stray = true;
            }
            parser.Feed(buffer[i]);
        }
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Anything still on the line right behind a frame is not part of a sound answer.
    if (link_->InputWaiting() > 0) {
        stray = true;
        const auto got = link_->Read(buffer.data(), buffer.size(), 0);
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    log_.Received(received);

    switch (parser.state()) {
        case FrameParser::State::BadMarker:
            return Fail(protocol::kResultUnparsable, "wrong start marker");
        case FrameParser::State::BadLength:
            return Fail(protocol::kResultUnparsable, "impossible length");
        case FrameParser::State::BadChecksum:
            return Fail(protocol::kResultBadChecksum, "bad checksum");
        default:
            break;
    }
    if (stray) {
        return Fail(protocol::kResultUnparsable, "stray bytes after the answer");
    }
    const auto answer = parser.data();
    if (answer.size() > static_cast<std::size_t>(capacity)) {
        return Fail(protocol::kResultUnparsable, "answer longer than the caller's buffer");
    }
    std::copy(answer.begin(), answer.end(), response);
    *responseLength = static_cast<std::int32_t>(answer.size());
    return parser.code();
}

}  // namespace velmora::device
