#include "Proxmark3Firmware.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Modulator.h"

namespace velmora::sim {
namespace {

namespace pm3 = protocol::pm3;

// How long the firmware holds the field after a T55xx write command.
constexpr std::chrono::microseconds kFieldAfterWrite{20'000};

// The device's sample memory; an acquisition asking for more gets this many.
constexpr std::size_t kBigBufSize = 40000;

std::uint64_t Little(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::vector<std::uint8_t> Little32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> Text(const std::string& text) {
    return {text.begin(), text.end()};
}

// What the firmware prints for a command it does not have.
std::vector<std::uint8_t> UnknownCommand(std::uint16_t command) {
    char text[40];
    std::snprintf(text, sizeof text, "unknown command:: 0x%04x", command);
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

std::vector<std::uint8_t> AnswerFrame(std::uint16_t command, std::int8_t status,
                                      std::span<const std::uint8_t> data = {}) {
    return pm3::EncodeAnswer(command, status, pm3::kReasonUnknown, data);
}

}  // namespace

void Proxmark3Firmware::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void Proxmark3Firmware::SetWeakCard(bool weak) {
    std::lock_guard lock(mutex_);
    weak_ = weak;
}

std::size_t Proxmark3Firmware::LastAcquisition() const {
    std::lock_guard lock(mutex_);
    return bigBuf_.size();
}

std::vector<int> Proxmark3Firmware::WrittenBlocks() const {
    std::lock_guard lock(mutex_);
    return written_;
}

Reply Proxmark3Firmware::Handle(const pm3::Packet& command) {
    std::lock_guard lock(mutex_);
    Reply reply;
    if (fault_ == Fault::Unplug) {
        fault_ = Fault::None;
        reply.bytes = Answer(command, reply.airTime);
        reply.bytes.resize(reply.bytes.size() / 2);
        reply.hangUp = true;
        return reply;
    }
    reply.bytes = Answer(command, reply.airTime);
    return reply;
}

std::vector<std::uint8_t> Proxmark3Firmware::Answer(const pm3::Packet& command,
                                                    std::chrono::microseconds& airTime) {
    switch (fault_) {
        case Fault::Silence:
            return {};
        case Fault::BadMagic: {
            auto frame = AnswerFrame(command.command, pm3::kSuccess);
            frame[3] = 'c';
            return frame;
        }
        case Fault::BadCrc: {
            auto frame = pm3::EncodeAnswer(command.command, pm3::kSuccess, pm3::kReasonUnknown,
                                           command.data, pm3::Checksum::Crc);
            frame.back() ^= 0x5A;
            return frame;
        }
        case Fault::OtherCommand:
            return AnswerFrame(pm3::kCmdPing, pm3::kSuccess);
        case Fault::LacksCommand:
            return AnswerFrame(pm3::kCmdDebugPrintString, pm3::kSuccess,
                               UnknownCommand(command.command));
        case Fault::None:
        case Fault::Unplug:
            break;
    }
    switch (command.command) {
        case pm3::kCmdPing:
            return AnswerFrame(pm3::kCmdPing, pm3::kSuccess, command.data);
        case pm3::kCmdVersion:
            return AnswerFrame(pm3::kCmdVersion, pm3::kSuccess,
                               Text("velmora-sim Proxmark3 emulation (open firmware frames)"));
        case pm3::kCmdLfSamplingSetConfig:
            // Taken silently, as the firmware does.
            if (command.data.size() >= samplingConfig_.size()) {
                std::copy_n(command.data.begin(), samplingConfig_.size(), samplingConfig_.begin());
            }
            return {};
        case pm3::kCmdLfAcquireRawAdc: {
            if (command.data.size() < 4) {
                return AnswerFrame(pm3::kCmdLfAcquireRawAdc, pm3::kErrorInvalidArgument);
            }
            const auto samples =
                static_cast<std::size_t>(Little(std::span(command.data).first(4)) & 0x7FFFFFFF);
            airTime = std::min(samples, kBigBufSize) * kFieldCycle;
            return Acquire(std::min(samples, kBigBufSize));
        }
        case pm3::kCmdDownloadBigBuf:
            if (command.kind == pm3::Packet::Kind::New) {
                return AnswerFrame(pm3::kCmdDownloadBigBuf, pm3::kErrorInvalidArgument);
            }
            return Download(command.args[0], command.args[1]);
        case pm3::kCmdLfT55xxWriteBlock:
            return WriteBlock(command, airTime);
        default:
            return AnswerFrame(pm3::kCmdDebugPrintString, pm3::kSuccess,
                               UnknownCommand(command.command));
    }
}

std::vector<std::uint8_t> Proxmark3Firmware::Acquire(std::size_t samples) {
    std::normal_distribution<double> noise(0.0, 2.0);
    transponder::Capture capture;
    const auto card = reader_.CardOnReader();
    bool modulated = false;
    if (card) {
        transponder::Impairments impairments;
        impairments.seed = random_();
        impairments.randomStartPhase = true;
        impairments.amplitude = weak_ ? 1.5 : 60.0;
        impairments.snrDb = weak_ ? -6.0 : 20.0;
        try {
            capture = transponder::Modulate(*card, samples, impairments);
            modulated = true;
        } catch (const std::invalid_argument&) {
            // A card whose block 0 makes no sense to its chip sends nothing a reader can use.
        }
    }
    if (!modulated) {
        capture.samples.resize(samples);
        for (auto& sample : capture.samples) {
            sample = static_cast<std::int8_t>(std::clamp(std::lround(noise(random_)), -128L, 127L));
        }
    }
    // The sampler's bytes are unsigned around 128.
    bigBuf_.clear();
    for (const auto sample : capture.samples) {
        bigBuf_.push_back(static_cast<std::uint8_t>(static_cast<int>(sample) + 128));
    }
    return AnswerFrame(pm3::kCmdLfAcquireRawAdc, pm3::kSuccess,
                       Little32(static_cast<std::uint32_t>(bigBuf_.size() * 8)));
}

std::vector<std::uint8_t> Proxmark3Firmware::Download(std::uint64_t start,
                                                      std::uint64_t count) const {
    std::vector<std::uint8_t> frames;
    for (std::uint64_t offset = 0; offset < count; offset += pm3::kMaxData) {
        const auto length = std::min<std::uint64_t>(pm3::kMaxData, count - offset);
        std::vector<std::uint8_t> chunk(length, 0);
        for (std::uint64_t i = 0; i < length; ++i) {
            const auto at = start + offset + i;
            chunk[i] = at < bigBuf_.size() ? bigBuf_[at] : 0;
        }
        const auto frame =
            pm3::EncodeOldFrame(pm3::kCmdDownloadedBigBuf, {offset, length, bigBuf_.size()}, chunk);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    const auto done = pm3::EncodeMixedAnswer(pm3::kCmdAck, {1, 0, bigBuf_.size()}, samplingConfig_);
    frames.insert(frames.end(), done.begin(), done.end());
    return frames;
}

std::vector<std::uint8_t> Proxmark3Firmware::WriteBlock(const pm3::Packet& command,
                                                        std::chrono::microseconds& airTime) {
    if (command.data.size() != 10) {
        return AnswerFrame(pm3::kCmdLfT55xxWriteBlock, pm3::kErrorInvalidArgument);
    }
    const std::span<const std::uint8_t> data(command.data);
    const auto value = static_cast<std::uint32_t>(Little(data.first(4)));
    const auto password = static_cast<std::uint32_t>(Little(data.subspan(4, 4)));
    const int block = data[8] & 0x07;
    const bool withPassword = (data[9] & pm3::kWriteFlagPassword) != 0;
    written_.push_back(block);
    // After the command the firmware keeps the field on for 20 ms, the chip's programming time
    // inside it, before it answers (lurenta232/devices/PROXMARK3.md).
    airTime = BlockWriteTime(block, value, false, withPassword, password) - kProgrammingTime +
              kFieldAfterWrite;
    // The firmware sends the command and does not look at what the card makes of it.
    reader_.WriteBlock(block, value, withPassword ? std::optional(password) : std::nullopt);
    return AnswerFrame(pm3::kCmdLfT55xxWriteBlock, pm3::kSuccess);
}

}  // namespace velmora::sim
