#include "IdrwHidFirmware.h"

#include <algorithm>

#include "CodePayload.h"
#include "ReaderOperations.h"

namespace velmora::sim {
namespace {

namespace id = protocol::idrwhid;

constexpr std::uint8_t kDoneData[] = {id::kDone};

}  // namespace

void IdrwHidFirmware::SetFeature(std::span<const std::uint8_t> report) {
    const std::lock_guard lock(mutex_);
    answer_.clear();
    const auto decoded = id::DecodePacket(report);
    if (!decoded.packet || decoded.packet->markers != markers_) {
        return;
    }
    commands_.push_back({decoded.packet->code,
                         decoded.packet->data.empty() ? std::uint8_t{0} : decoded.packet->data[0]});
    if (fault_ == Fault::Silence) {
        return;
    }
    answer_ = Answer(*decoded.packet);
}

std::vector<std::uint8_t> IdrwHidFirmware::GetFeature(std::uint8_t /*reportId*/) {
    const std::lock_guard lock(mutex_);
    if (answer_.empty()) {
        return std::vector<std::uint8_t>(id::kReportSize, 0);
    }
    return answer_;
}

std::vector<std::uint8_t> IdrwHidFirmware::Failed(std::uint8_t error) const {
    const std::uint8_t data[] = {error};
    return id::EncodeAnswer(id::kStatusFailed, data);
}

std::vector<std::uint8_t> IdrwHidFirmware::Answer(const id::Packet& request) {
    switch (request.code) {
        case id::kCmdGetSnr:
            return Read();
        case id::kCmdWrite:
            return Write(request.data);
        case id::kCmdBuzzer:
            if (request.data.size() < 2) {
                return Failed(id::kErrorFormat);
            }
            // The field goes off and on again: a T5577 just written answers once more.
            awaitingReset_ = false;
            return id::EncodeAnswer(id::kStatusOk, kDoneData);
        default:
            return Failed(id::kErrorNoCommand);
    }
}

std::vector<std::uint8_t> IdrwHidFirmware::Read() {
    switch (fault_) {
        case Fault::NoCard:
            return Failed(id::kErrorNoCard);
        case Fault::Timeout:
            return Failed(id::kErrorTimeout);
        case Fault::CardData:
            return Failed(id::kErrorCardData);
        default:
            break;
    }
    if (awaitingReset_) {
        return Failed(id::kErrorNoCard);
    }
    if (em4305_) {
        if (!em4305Code_) {
            return Failed(id::kErrorNoCard);
        }
        return id::EncodeAnswer(id::kStatusOk, *em4305Code_);
    }
    const auto card = reader_.CardOnReader();
    if (!card) {
        return Failed(id::kErrorNoCard);
    }
    const auto read = ReadCode(&*card, Family::EmMarine);
    if (read.status != kStatusReadOk) {
        return Failed(id::kErrorNoCard);
    }
    return id::EncodeAnswer(id::kStatusOk, read.data);
}

// DATA: mode control 0x00, length 0x01, start address 0x01, card type, the five EM bytes; what
// follows (one host sends 0x80 and zeros) is not looked at.
std::vector<std::uint8_t> IdrwHidFirmware::Write(std::span<const std::uint8_t> data) {
    if (data.size() < 9 || data[0] != 0x00 || data[1] != 0x01 || data[2] != 0x01 ||
        (data[3] != id::kTypeT5577 && data[3] != id::kTypeEm4305)) {
        return Failed(id::kErrorFormat);
    }
    switch (fault_) {
        case Fault::NoCard:
            return Failed(id::kErrorNoCard);
        case Fault::Timeout:
            return Failed(id::kErrorTimeout);
        case Fault::SetFailed:
            return Failed(id::kErrorSetFailed);
        case Fault::CardData:
            return Failed(id::kErrorCardData);
        case Fault::KeepOld:
            return id::EncodeAnswer(id::kStatusOk, kDoneData);
        default:
            break;
    }
    const auto code = data.subspan(4, 5);
    // The type the host names must be the chip in the field, or the chip takes nothing.
    if (data[3] == id::kTypeEm4305) {
        if (!em4305_) {
            return Failed(id::kErrorSetFailed);
        }
        em4305Code_.emplace();
        std::copy(code.begin(), code.end(), em4305Code_->begin());
        return id::EncodeAnswer(id::kStatusOk, kDoneData);
    }
    if (em4305_ || !reader_.HasCard()) {
        return Failed(em4305_ ? id::kErrorSetFailed : id::kErrorNoCard);
    }
    std::vector<std::uint8_t> payload(code.begin(), code.end());
    payload.push_back(MakeFlag(Chip::T5557));
    const auto request = protocol::ParseWritePayload(Family::EmMarine, payload);
    const auto plan = request ? protocol::PlanBlocks(*request, false) : std::nullopt;
    if (!plan) {
        return Failed(id::kErrorFormat);
    }
    for (const auto& [block, word] : *plan) {
        const auto outcome = reader_.WriteBlock(block, word, std::nullopt);
        if (!outcome || *outcome != Transponder::WriteOutcome::Programmed) {
            return Failed(id::kErrorSetFailed);
        }
    }
    awaitingReset_ = true;
    return id::EncodeAnswer(id::kStatusOk, kDoneData);
}

void IdrwHidFirmware::SetFault(Fault fault) {
    const std::lock_guard lock(mutex_);
    fault_ = fault;
}

void IdrwHidFirmware::PutEm4305Blank() {
    const std::lock_guard lock(mutex_);
    em4305_ = true;
    em4305Code_.reset();
}

void IdrwHidFirmware::RemoveEm4305() {
    const std::lock_guard lock(mutex_);
    em4305_ = false;
    em4305Code_.reset();
}

std::optional<std::array<std::uint8_t, 5>> IdrwHidFirmware::Em4305Code() const {
    const std::lock_guard lock(mutex_);
    return em4305Code_;
}

std::vector<std::array<std::uint8_t, 2>> IdrwHidFirmware::Commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace velmora::sim
