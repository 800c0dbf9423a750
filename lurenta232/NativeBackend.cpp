#include "NativeBackend.h"

#include <array>
#include <vector>

#include "CallerBuffer.h"
#include "Codes.h"
#include "Deadline.h"
#include "Device.h"
#include "Frame.h"

namespace velmora::device {

std::uint8_t NativeBackend::Exchange(const BackendContext& context, std::uint8_t command,
                                     std::span<const std::uint8_t> data, std::int32_t capacity,
                                     std::int32_t* responseLength, std::uint8_t* response) {
    const auto request = protocol::EncodeFrame(protocol::kRequestMarker, command, data);
    // Bytes left over from an earlier answer that came too late must not be taken for this one.
    DropStaleInput(context);
    context.log.Sent(request);
    context.link.Write(request.data(), request.size(), context.timing.writeMs);
    return ReceiveAnswer(context, capacity, responseLength, response);
}

void NativeBackend::DropStaleInput(const BackendContext& context) {
    const auto& timing = context.timing;
    std::array<std::uint8_t, 256> buffer{};
    std::size_t dropped = 0;
    while (const auto got = context.link.Read(buffer.data(), buffer.size(), 0)) {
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
            std::chrono::milliseconds(timing.totalMs + timing.frameMs + timing.nextCharMs);
        std::size_t rest = dropped;
        while (!owed || rest < *owed) {
            const auto wait =
                std::min(MsUntil(giveUpBy), rest == 0 ? timing.totalMs : timing.nextCharMs);
            const auto want = owed ? std::min(buffer.size(), *owed - rest) : buffer.size();
            const auto got = context.link.Read(buffer.data(), want, wait);
            if (got == 0) {
                break;
            }
            rest += got;
        }
        dropped = rest;
    }
    if (dropped > 0) {
        context.log.Note("dropped " + std::to_string(dropped) +
                         " byte(s) left on the line before the request");
    }
}

std::uint8_t NativeBackend::ReceiveAnswer(const BackendContext& context, std::int32_t capacity,
                                          std::int32_t* responseLength, std::uint8_t* response) {
    using protocol::FrameParser;
    const auto& timing = context.timing;
    const auto fail = [&context](std::uint8_t code, const std::string& description) {
        context.log.Failure(code, description);
        return code;
    };
    FrameParser parser(protocol::kAnswerMarker);
    std::vector<std::uint8_t> received;
    std::array<std::uint8_t, protocol::kMaxBody + protocol::kFrameOverhead> buffer{};
    bool stray = false;

    // The first byte within TotalTimeout; then the whole frame within the time the longest frame
    // takes on the line plus NextCharTimeout, however the bytes are spread. Gaps alone would let
    // an answer that trickles in just inside NextCharTimeout hold the caller for 67 of them.
    const auto firstByteBy = Clock::now() + std::chrono::milliseconds(timing.totalMs);
    Clock::time_point answerBy{};
    while (parser.state() == FrameParser::State::NeedMore) {
        int wait = 0;
        bool deadlineNear = false;
        if (received.empty()) {
            wait = MsUntil(firstByteBy);
        } else {
            const int left = MsUntil(answerBy);
            deadlineNear = left <= timing.nextCharMs;
            wait = std::min(left, timing.nextCharMs);
        }
        // Even with no time left, whatever has already arrived is taken.
        const auto got = context.link.Read(buffer.data(), parser.Missing(), wait);
        if (got == 0) {
            if (received.empty()) {
                return fail(protocol::kResultNoAnswer, "no answer");
            }
            context.log.Received(received);
            // Marker and length in: the frame's size is known, and so is what it still owes.
            abandoned_ = AbandonedAnswer{
                received.size() >= 2 ? std::optional<std::size_t>(parser.Missing()) : std::nullopt};
            if (deadlineNear) {
                return fail(protocol::kResultUnparsable,
                            "answer not complete within " +
                                std::to_string(timing.frameMs + timing.nextCharMs) +
                                " ms of its first byte (longest frame " +
                                std::to_string(timing.frameMs) + " ms + NextCharTimeout " +
                                std::to_string(timing.nextCharMs) + " ms)");
            }
            return fail(protocol::kResultUnparsable, "answer broke off");
        }
        if (received.empty()) {
            answerBy = Clock::now() + std::chrono::milliseconds(timing.frameMs + timing.nextCharMs);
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
    if (context.link.InputWaiting() > 0) {
        stray = true;
        const auto got = context.link.Read(buffer.data(), buffer.size(), 0);
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    context.log.Received(received);

    switch (parser.state()) {
        case FrameParser::State::BadMarker:
            return fail(protocol::kResultUnparsable, "wrong start marker");
        case FrameParser::State::BadLength:
            return fail(protocol::kResultUnparsable, "impossible length");
        case FrameParser::State::BadChecksum:
            return fail(protocol::kResultBadChecksum, "bad checksum");
        default:
            break;
    }
    if (stray) {
        return fail(protocol::kResultUnparsable, "stray bytes after the answer");
    }
    if (const auto failed = PutAnswer(context, parser.data(), capacity, responseLength, response)) {
        return failed;
    }
    return parser.code();
}

}  // namespace velmora::device
