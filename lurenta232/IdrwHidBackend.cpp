#include "IdrwHidBackend.h"

#include <algorithm>
#include <string>
#include <thread>

#include "CallerBuffer.h"
#include "CodePayload.h"
#include "Codes.h"
#include "DeskWriter.h"

namespace velmora::device {
namespace {

namespace id = protocol::idrwhid;

// The vendor's description: after the reset, 200 ms before the written card is read.
constexpr std::chrono::milliseconds kAfterResetWait{200};
constexpr std::size_t kEmBytes = 5;

// What an error code of the writer means to the program.
std::uint8_t ResultFor(std::uint8_t error) {
    switch (error) {
        case id::kErrorNoCard:
            return protocol::kNackNoCard;
        case id::kErrorCardData:
            return protocol::kNackChecksum;
        case id::kErrorTimeout:
            return protocol::kResultNoAnswer;
        case id::kErrorFormat:
            return protocol::kNackParameters;
        case id::kErrorNoCommand:
            return protocol::kNackCommand;
        default:  // set failed, unknown
            return protocol::kNackHardware;
    }
}

std::uint8_t TypeOf(BlankChip blank) {
    return blank == BlankChip::Em4305 ? id::kTypeEm4305 : id::kTypeT5577;
}

}  // namespace

std::uint8_t IdrwHidBackend::Ready(const BackendContext& context) {
    return markers_ ? 0 : FindMarkers(context);
}

std::uint8_t IdrwHidBackend::Query(const BackendContext& context, std::int32_t capacity,
                                   std::int32_t* responseLength, std::uint8_t* response) {
    markers_.reset();
    if (const auto failed = FindMarkers(context)) {
        return failed;
    }
    return PutQueryAnswer(context, kModelName, capacity, responseLength, response);
}

// The card command that changes nothing: its answer, "card not found" included, proves the
// markers.
std::uint8_t IdrwHidBackend::FindMarkers(const BackendContext& context) {
    constexpr std::uint8_t kSnrData[] = {0x00, 0x00};
    for (const auto markers : {id::Markers::Vendor, id::Markers::Pyrfidhid}) {
        const auto report = Ask(context, id::EncodeRequest(markers, id::kCmdGetSnr, kSnrData),
                                id::kHeaderSize + 6 + sizeof kSnrData);
        const auto decoded = id::DecodePacket(report);
        if (decoded.packet) {
            markers_ = markers;
            context.log.Note(std::string("HID writer at ") + link_->Where() +
                             ": it takes packets in " + id::MarkersName(markers) +
                             " and answers in " + id::MarkersName(decoded.packet->markers) +
                             "; blank " + BlankChipName(Blank()));
            return 0;
        }
        context.log.Note(std::string("no answer to packets in ") + id::MarkersName(markers) + " (" +
                         decoded.problem + ")");
    }
    context.log.Failure(protocol::kResultNoAnswer, "the HID writer answers neither framing");
    return protocol::kResultNoAnswer;
}

std::uint8_t IdrwHidBackend::Read(const BackendContext& context, std::int32_t capacity,
                                  std::int32_t* responseLength, std::uint8_t* response) {
    if (readableAt_) {
        std::this_thread::sleep_until(*readableAt_);
        readableAt_.reset();
    }
    constexpr std::uint8_t kSnrData[] = {0x00, 0x00};
    std::vector<std::uint8_t> answer;
    if (const auto failed =
            Transact(context, *markers_, id::kCmdGetSnr, kSnrData, answer, "read")) {
        return failed;
    }
    if (answer.size() != kEmBytes) {
        context.log.Failure(
            protocol::kResultUnparsable,
            "a read answer of " + std::to_string(answer.size()) + " bytes instead of 5");
        return protocol::kResultUnparsable;
    }
    return PutAnswer(context, answer, capacity, responseLength, response);
}

// Step 1 unlocks the blank, as the vendor's write begins.
std::uint8_t IdrwHidBackend::Prepare(const BackendContext& context) {
    const std::uint8_t unlock[] = {
        Blank() == BlankChip::Em4305 ? id::kUnlockEm4305 : id::kUnlockT5577, 0x01};
    std::vector<std::uint8_t> answer;
    if (const auto failed =
            Transact(context, *markers_, id::kCmdBuzzer, unlock, answer, "unlock")) {
        return failed;
    }
    return protocol::kStatusWriteOk;
}

// The write, then the reset after which a T5577 reads its new code.
std::uint8_t IdrwHidBackend::Write(const BackendContext& context,
                                   const protocol::WriteRequest& request) {
    std::vector<std::uint8_t> write{0x00, 0x01, 0x01, TypeOf(Blank())};
    const auto bytes = protocol::ReadAnswerData(request.format, request.code);
    write.insert(write.end(), bytes.begin(), bytes.end());
    std::vector<std::uint8_t> answer;
    if (const auto failed = Transact(context, *markers_, id::kCmdWrite, write, answer, "write")) {
        return failed;
    }
    const std::uint8_t reset[] = {id::kResetCycle, 0x01};
    if (const auto failed = Transact(context, *markers_, id::kCmdBuzzer, reset, answer, "reset")) {
        return failed;
    }
    readableAt_ = std::chrono::steady_clock::now() + kAfterResetWait;
    return protocol::kStatusWriteOk;
}

std::uint8_t IdrwHidBackend::Transact(const BackendContext& context, id::Markers markers,
                                      std::uint8_t command, std::span<const std::uint8_t> data,
                                      std::vector<std::uint8_t>& answer, const char* what) {
    const auto report =
        Ask(context, id::EncodeRequest(markers, command, data), id::kHeaderSize + 6 + data.size());
    const auto decoded = id::DecodePacket(report);
    if (!decoded.packet) {
        const auto result = decoded.problem == "an empty report" ? protocol::kResultNoAnswer
                                                                 : protocol::kResultUnparsable;
        context.log.Failure(result,
                            std::string("the HID writer's ") + what + ": " + decoded.problem);
        return result;
    }
    const auto& packet = *decoded.packet;
    if (packet.code != id::kStatusOk) {
        const std::uint8_t error = packet.data.empty() ? id::kErrorUnknown : packet.data[0];
        const auto result = ResultFor(error);
        context.log.Failure(
            result, std::string("the HID writer's ") + what + " failed: " + id::ErrorName(error));
        return result;
    }
    answer = packet.data;
    return 0;
}

std::vector<std::uint8_t> IdrwHidBackend::Ask(const BackendContext& context,
                                              std::span<const std::uint8_t> request,
                                              std::size_t logged) {
    if (link_ == nullptr) {
        throw LinkError(protocol::kResultOpenFailed, "the HID writer is not open");
    }
    // The report's zeros after the packet say nothing.
    context.log.Sent(request.first(std::min(logged, request.size())));
    link_->SendFeature(request);
    auto report = link_->GetFeature(id::kAnswerReport, id::kReportSize);
    context.log.Received(report);
    return report;
}

}  // namespace velmora::device
