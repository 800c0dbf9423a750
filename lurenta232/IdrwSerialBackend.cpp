#include "IdrwSerialBackend.h"

#include <algorithm>
#include <string>

#include "CallerBuffer.h"
#include "CodePayload.h"
#include "Codes.h"
#include "DeskWriter.h"
#include "IdrwSerialFrame.h"

namespace velmora::device {
namespace {

namespace id = protocol::idrw;

// What the writer may spend on a command before it answers. Its makers give no timings; the
// host tool waits a whole second after every command before it reads the answer, so no command
// is allowed more than that.
constexpr int kCommandMs = 1000;
// The longest answer, the device name, is about 30 bytes; the native protocol's longest frame is
// longer.
constexpr int kFrames = 1;
constexpr std::size_t kEmBytes = 5;

using IdrwReader = ParserReader<id::FrameParser>;
constexpr IdrwReader::Broken kIdrwBroken[] = {
    {IdrwReader::State::BadStart, "wrong start of frame", false},
    {IdrwReader::State::BadLength, "impossible length", false},
    {IdrwReader::State::BadEscape, "0xAA not followed by 0x00", false},
    {IdrwReader::State::BadChecksum, "bad XOR", true}};

std::vector<std::uint8_t> Command(std::span<const std::uint8_t, 2> command,
                                  std::span<const std::uint8_t> data = {}) {
    std::vector<std::uint8_t> payload{command[0], command[1]};
    for (const auto byte : data) {
        payload.push_back(byte);
    }
    return payload;
}

}  // namespace

std::uint8_t IdrwSerialBackend::Query(const BackendContext& context, std::int32_t capacity,
                                      std::int32_t* responseLength, std::uint8_t* response) {
    std::vector<std::uint8_t> answer;
    if (const auto failed = Transact(context, Command(id::kCmdDeviceId), 0, answer)) {
        return failed;
    }
    const std::string name(answer.begin() + 1, answer.end());
    if (answer[0] != id::kStatusOk || name.rfind(id::kDeviceName, 0) != 0) {
        context.log.Failure(protocol::kResultUnparsable,
                            "the device does not name itself as the serial writer");
        return protocol::kResultUnparsable;
    }
    context.log.Note("serial writer: " + name + "; blank " + BlankChipName(Blank()));
    return PutQueryAnswer(context, kModelName, capacity, responseLength, response);
}

std::uint8_t IdrwSerialBackend::Read(const BackendContext& context, std::int32_t capacity,
                                     std::int32_t* responseLength, std::uint8_t* response) {
    std::vector<std::uint8_t> answer;
    if (const auto failed = Transact(context, Command(id::kCmdRead), kCommandMs, answer)) {
        return failed;
    }
    if (answer[0] != id::kStatusOk) {
        return StatusFailure(context, answer[0], "read");
    }
    if (answer.size() != 1 + kEmBytes) {
        context.log.Failure(
            protocol::kResultUnparsable,
            "a read answer of " + std::to_string(answer.size() - 1) + " code bytes instead of 5");
        return protocol::kResultUnparsable;
    }
    return PutAnswer(context, std::span(answer).subspan(1), capacity, responseLength, response);
}

// Step 1 sends the beep the host tool sends before every card access: it proves the writer is
// there before anything could reach a card.
std::uint8_t IdrwSerialBackend::Prepare(const BackendContext& context) {
    constexpr std::uint8_t kBeepLength[] = {0x0A};
    std::vector<std::uint8_t> answer;
    if (const auto failed =
            Transact(context, Command(id::kCmdBeep, kBeepLength), kCommandMs, answer)) {
        return failed;
    }
    return protocol::kStatusWriteOk;
}

std::uint8_t IdrwSerialBackend::Write(const BackendContext& context,
                                      const protocol::WriteRequest& request) {
    std::vector<std::uint8_t> code{0x00};
    const auto bytes = protocol::ReadAnswerData(request.format, request.code);
    code.insert(code.end(), bytes.begin(), bytes.end());
    for (const auto command : {std::span<const std::uint8_t, 2>(id::kCmdWriteFirst),
                               std::span<const std::uint8_t, 2>(id::kCmdWriteSecond)}) {
        std::vector<std::uint8_t> answer;
        if (const auto failed = Transact(context, Command(command, code), kCommandMs, answer)) {
            return failed;
        }
        if (answer[0] != id::kStatusOk) {
            return StatusFailure(context, answer[0], "write");
        }
    }
    return protocol::kStatusWriteOk;
}

std::uint8_t IdrwSerialBackend::Transact(const BackendContext& context,
                                         std::span<const std::uint8_t> payload, int deviceMs,
                                         std::vector<std::uint8_t>& answer) {
    line_.Send(context, id::EncodeRequest(payload));
    const auto deadline =
        AnswerDeadline::Start(context.timing, deviceMs, kFrames * context.timing.frameMs);
    IdrwReader reader(kIdrwBroken, id::kWriterEscape);
    if (const auto failed = FailureOf(context, line_.Await(context, reader, deadline), reader,
                                      "no answer from the serial writer")) {
        return failed;
    }
    const auto& got = reader.parser().payload();
    // The two bytes before the status are not looked at: the host tool never reads them.
    if (got.size() < 3) {
        context.log.Failure(protocol::kResultUnparsable, "an answer without its status byte");
        return protocol::kResultUnparsable;
    }
    answer.assign(got.begin() + 2, got.end());
    return 0;
}

std::uint8_t IdrwSerialBackend::StatusFailure(const BackendContext& context, std::uint8_t status,
                                              const char* what) {
    if (status == id::kStatusNoTag) {
        context.log.Failure(protocol::kNackNoCard, "no card on the serial writer");
        return protocol::kNackNoCard;
    }
    context.log.Failure(protocol::kNackHardware, std::string("the serial writer's ") + what +
                                                     " failed (status " + std::to_string(status) +
                                                     ")");
    return protocol::kNackHardware;
}

}  // namespace velmora::device
