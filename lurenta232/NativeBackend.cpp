#include "NativeBackend.h"

#include <string>
#include <vector>

#include "CallerBuffer.h"
#include "Codes.h"
#include "Frame.h"

namespace velmora::device {
namespace {

using NativeReader = ParserReader<protocol::FrameParser>;
constexpr NativeReader::Broken kNativeBroken[] = {
    {NativeReader::State::BadMarker, "wrong start marker", false},
    {NativeReader::State::BadLength, "impossible length", false},
    {NativeReader::State::BadChecksum, "bad checksum", true}};

}  // namespace

std::uint8_t NativeBackend::Exchange(const BackendContext& context, std::uint8_t command,
                                     std::span<const std::uint8_t> data, std::int32_t capacity,
                                     std::int32_t* responseLength, std::uint8_t* response) {
    const auto& timing = context.timing;
    const auto fail = [&context](std::uint8_t code, const std::string& description) {
        context.log.Failure(code, description);
        return code;
    };
    const auto request = protocol::EncodeFrame(protocol::kRequestMarker, command, data);
    line_.Send(context, request);
    // The first byte within TotalTimeout; then the whole frame within the time the longest frame
    // takes on the line plus NextCharTimeout, however the bytes are spread. Gaps alone would let
    // an answer that trickles in just inside NextCharTimeout hold the caller for 67 of them.
    const auto deadline = AnswerDeadline::Start(timing, 0, timing.frameMs);
    NativeReader reader(kNativeBroken, protocol::kAnswerMarker);
    const auto arrival = line_.Await(context, reader, deadline, false);
    if (arrival == Arrival::TooLate) {
        return fail(protocol::kResultUnparsable,
                    "answer not complete within " +
                        std::to_string(timing.frameMs + timing.nextCharMs) +
                        " ms of its first byte (longest frame " + std::to_string(timing.frameMs) +
                        " ms + NextCharTimeout " + std::to_string(timing.nextCharMs) + " ms)");
    }
    if (const auto failed = FailureOf(context, arrival, reader, "no answer")) {
        return failed;
    }
    // Anything still on the line right behind a frame is not part of a sound answer.
    auto received = line_.bytes();
    const auto stray = line_.TakeWaiting();
    received.insert(received.end(), stray.begin(), stray.end());
    context.log.Received(received);
    if (!stray.empty()) {
        return fail(protocol::kResultUnparsable, "stray bytes after the answer");
    }
    if (const auto failed =
            PutAnswer(context, reader.parser().data(), capacity, responseLength, response)) {
        return failed;
    }
    return reader.parser().code();
}

}  // namespace velmora::device
