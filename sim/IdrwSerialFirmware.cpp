#include "IdrwSerialFirmware.h"

#include <algorithm>
#include <cstring>

#include "CodePayload.h"
#include "IdrwSerialFrame.h"
#include "ReaderOperations.h"

namespace velmora::sim {
namespace {

namespace id = protocol::idrw;

bool Is(std::span<const std::uint8_t> request, const std::uint8_t (&command)[2]) {
    return request.size() >= 2 && request[0] == command[0] && request[1] == command[1];
}

}  // namespace

Reply IdrwSerialFirmware::Handle(std::span<const std::uint8_t> request) {
    Reply reply;
    const auto payload = Answer(request);
    if (!payload.empty()) {
        reply.bytes = id::EncodeAnswer(payload);
    }
    return reply;
}

std::vector<std::uint8_t> IdrwSerialFirmware::Answer(std::span<const std::uint8_t> request) {
    const std::lock_guard lock(mutex_);
    if (request.size() < 2) {
        return {};
    }
    commands_.push_back({request[0], request[1]});
    if (fault_ == Fault::Silence) {
        return {};
    }
    std::vector<std::uint8_t> answer{request[0], request[1]};
    if (Is(request, id::kCmdDeviceId)) {
        answer.push_back(id::kStatusOk);
        answer.insert(answer.end(), id::kDeviceName,
                      id::kDeviceName + std::strlen(id::kDeviceName));
        return answer;
    }
    if (Is(request, id::kCmdBeep)) {
        answer.push_back(id::kStatusOk);
        return answer;
    }
    if (Is(request, id::kCmdRead)) {
        std::vector<std::uint8_t> data;
        answer.push_back(Read(data));
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    if ((Is(request, id::kCmdWriteFirst) || Is(request, id::kCmdWriteSecond)) &&
        request.size() == 8) {
        answer.push_back(Write(request.subspan(3)));
        return answer;
    }
    // A command it does not know: the host tool never sends one, so nothing is known of the
    // answer; the writer here stays silent.
    return {};
}

std::uint8_t IdrwSerialFirmware::Read(std::vector<std::uint8_t>& data) const {
    if (fault_ == Fault::NoTag) {
        return id::kStatusNoTag;
    }
    if (em4305_) {
        if (!em4305Code_) {
            return id::kStatusNoTag;
        }
        data.assign(em4305Code_->begin(), em4305Code_->end());
        return id::kStatusOk;
    }
    const auto card = reader_.CardOnReader();
    if (!card) {
        return id::kStatusNoTag;
    }
    const auto result = ReadCode(&*card, Family::EmMarine);
    if (result.status != kStatusReadOk) {
        return id::kStatusNoTag;
    }
    data = result.data;
    return id::kStatusOk;
}

std::uint8_t IdrwSerialFirmware::Write(std::span<const std::uint8_t> code) {
    if (fault_ == Fault::NoTag) {
        return id::kStatusNoTag;
    }
    if (fault_ == Fault::KeepOld) {
        return id::kStatusOk;
    }
    if (em4305_) {
        em4305Code_.emplace();
        std::copy(code.begin(), code.end(), em4305Code_->begin());
        return id::kStatusOk;
    }
    std::vector<std::uint8_t> payload(code.begin(), code.end());
    payload.push_back(MakeFlag(Chip::T5557));
    const auto request = protocol::ParseWritePayload(Family::EmMarine, payload);
    const auto plan = request ? protocol::PlanBlocks(*request, false) : std::nullopt;
    if (!plan || !reader_.HasCard()) {
        return id::kStatusNoTag;
    }
    for (const auto& [block, word] : *plan) {
        const auto outcome = reader_.WriteBlock(block, word, std::nullopt);
        if (!outcome || *outcome != Transponder::WriteOutcome::Programmed) {
            return id::kStatusNoTag;
        }
    }
    return id::kStatusOk;
}

void IdrwSerialFirmware::SetFault(Fault fault) {
    const std::lock_guard lock(mutex_);
    fault_ = fault;
}

void IdrwSerialFirmware::PutEm4305Blank() {
    const std::lock_guard lock(mutex_);
    em4305_ = true;
    em4305Code_.reset();
}

void IdrwSerialFirmware::RemoveEm4305() {
    const std::lock_guard lock(mutex_);
    em4305_ = false;
    em4305Code_.reset();
}

bool IdrwSerialFirmware::HasEm4305() const {
    const std::lock_guard lock(mutex_);
    return em4305_;
}

std::optional<std::array<std::uint8_t, 5>> IdrwSerialFirmware::Em4305Code() const {
    const std::lock_guard lock(mutex_);
    return em4305Code_;
}

std::vector<std::array<std::uint8_t, 2>> IdrwSerialFirmware::Commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace velmora::sim
