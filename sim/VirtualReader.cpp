#include "VirtualReader.h"

#include <cstring>

#include "Codes.h"
#include "Frame.h"
#include "ReaderOperations.h"

namespace velmora::sim {
namespace {

using protocol::kNackChecksum;
using protocol::kNackCommand;
using protocol::kNackParameters;

using protocol::CommandsOf;

std::optional<protocol::CommandStep> Decode(std::uint8_t command) {
    return protocol::DecodeCommand(command);
}

std::vector<std::uint8_t> QueryAnswer(std::uint8_t capabilities) {
    std::vector<std::uint8_t> answer(protocol::kQueryAnswerLength, 0);
    const char model[] = "VELMORA-SIM RW125";
    static_assert(sizeof model - 1 <= protocol::kModelNameLength);
    std::memcpy(answer.data(), model, sizeof model - 1);
    answer[protocol::kFirmwareOffset] = 1;  // firmware version 1.0
    answer[protocol::kCapabilityOffset] = capabilities;
    return answer;
}

}  // namespace

bool VirtualReader::Offers(Family family) const {
    return (capabilities_ & protocol::CapabilityBits(CommandsOf(family))) != 0;
}

ReaderResult VirtualReader::Run(std::uint8_t command, std::span<const std::uint8_t> data) {
    if (command == protocol::kQueryCommand) {
        if (!data.empty()) {
            return {kNackParameters, {}, {}};
        }
        return {0, QueryAnswer(capabilities_), {}};
    }
    const auto info = Decode(command);
    if (!info || !Offers(info->family)) {
        return {kNackCommand, {}, {}};
    }
    Transponder* card = card_ ? &*card_ : nullptr;
    switch (info->step) {
        case 0:
            if (!data.empty()) {
                return {kNackParameters, {}, {}};
            }
            return ReadCode(card, info->family);
        case 1:
            if (data.size() != 1) {
                return {kNackParameters, {}, {}};
            }
            return PrepareBlank(card, info->family, data[0], password_);
        default:
            return WriteCode(card, info->family,
                             std::vector<std::uint8_t>(data.begin(), data.end()), password_);
    }
}

Reply VirtualReader::Handle(std::uint8_t command, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    const auto result = Run(command, data);
    Reply reply;
    reply.airTime = result.airTime;
    reply.bytes = Answer(command, result.status, result.data, reply);
    const auto info = Decode(command);
    if (afterWrite_ && info && info->step == 2) {
        Replace(std::move(*afterWrite_));
        afterWrite_.reset();
    }
    return reply;
}

Reply VirtualReader::ChecksumError() {
    std::lock_guard lock(mutex_);
    Reply reply;
    reply.bytes = Answer(std::nullopt, kNackChecksum, {}, reply);
    return reply;
}

std::vector<std::uint8_t> VirtualReader::Answer(std::optional<std::uint8_t> command,
                                                std::uint8_t status,
                                                std::span<const std::uint8_t> data, Reply& reply) {
    using Kind = Fault::Kind;
    if (fault_.command && fault_.command != command) {
        return protocol::EncodeFrame(protocol::kAnswerMarker, status, data);
    }
    const Fault fault = fault_;
    if (fault_.kind != Kind::None && fault_.remaining > 0 && --fault_.remaining == 0) {
        fault_ = Fault{};
    }
    std::vector<std::uint8_t> payload(data.begin(), data.end());
    switch (fault.kind) {
        case Kind::Nack:
            return protocol::EncodeFrame(protocol::kAnswerMarker, fault.nack, {});
        case Kind::Silence:
            return {};
        case Kind::Garbage:
            return {0x00, 0xFF, 0x13, 0x37, 0xC3, 0x5B, 0x00, 0x81};
        case Kind::Short:
            if (!payload.empty()) {
                payload.pop_back();
            }
            break;
        case Kind::Long:
            payload.push_back(0x00);
            break;
        case Kind::Empty:
            payload.clear();
            break;
        default:
            break;
    }
    auto frame = protocol::EncodeFrame(protocol::kAnswerMarker, status, payload);
    switch (fault.kind) {
        case Kind::BadChecksum:
            frame.back() ^= 0xFF;
            break;
        case Kind::Stray:
            frame.insert(frame.end(), {0x00, 0x5A});
            break;
        case Kind::Slow:
            reply.pauseAfter = frame.size() / 2;
            reply.pause = fault.pause;
            break;
        case Kind::Trickle:
            reply.byteGap = fault.pause;
            break;
        default:
            break;
    }
    return frame;
}

void VirtualReader::PutCard(Transponder card) {
    std::lock_guard lock(mutex_);
    Replace(std::move(card));
}

std::optional<Transponder::WriteOutcome> VirtualReader::WriteBlock(
    int block, std::uint32_t data, std::optional<std::uint32_t> password) {
    std::lock_guard lock(mutex_);
    if (!card_) {
        return std::nullopt;
    }
    return card_->WriteBlock(block, data, false, password);
}

void VirtualReader::RemoveCard() {
    std::lock_guard lock(mutex_);
    Replace(std::nullopt);
}

void VirtualReader::OnCardLeaving(std::function<void(const Transponder&)> handler) {
    std::lock_guard lock(mutex_);
    leaving_ = std::move(handler);
}

void VirtualReader::Replace(std::optional<Transponder> card) {
    if (card_ && leaving_) {
        leaving_(*card_);
    }
    card_ = std::move(card);
}

bool VirtualReader::HasCard() const {
    std::lock_guard lock(mutex_);
    return card_.has_value();
}

std::optional<Transponder> VirtualReader::CardOnReader() const {
    std::lock_guard lock(mutex_);
    return card_;
}

std::string VirtualReader::Dump() const {
    std::lock_guard lock(mutex_);
    return card_ ? DumpBlocks(*card_) : std::string("no card on the reader\n");
}

void VirtualReader::SetCapabilities(std::uint8_t bits) {
    std::lock_guard lock(mutex_);
    capabilities_ = bits;
}

std::uint8_t VirtualReader::Capabilities() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

void VirtualReader::SetPassword(std::uint32_t password) {
    std::lock_guard lock(mutex_);
    password_ = password;
}

void VirtualReader::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void VirtualReader::SetAfterWrite(std::optional<Transponder> card) {
    std::lock_guard lock(mutex_);
    afterWrite_ = std::move(card);
}

void VirtualReader::ClearAfterWrite() {
    std::lock_guard lock(mutex_);
    afterWrite_.reset();
}

Fault VirtualReader::CurrentFault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

}  // namespace velmora::sim
