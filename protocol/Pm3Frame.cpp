#include "Pm3Frame.h"

#include <algorithm>

namespace velmora::protocol::pm3 {
namespace {

void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t GetLittle(std::span<const std::uint8_t> in, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

// The firmware stores the CRC's low byte in the upper half of a little-endian 16-bit field, so
// the high byte goes first on the line.
void PutChecksum(std::vector<std::uint8_t>& frame, Checksum checksum,
                 const std::array<std::uint8_t, 2>& placeholder) {
    if (checksum == Checksum::Placeholder) {
        frame.insert(frame.end(), placeholder.begin(), placeholder.end());
        return;
    }
    const auto crc = Crc14443a(frame);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

std::vector<std::uint8_t> Header(const std::array<std::uint8_t, 4>& magic, std::size_t length,
                                 bool ng) {
    std::vector<std::uint8_t> frame(magic.begin(), magic.end());
    PutLittle(frame, (length & 0x7FFF) | (ng ? kNgBit : 0), 2);
    return frame;
}

std::vector<std::uint8_t> ArgsAndData(const Args& args, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> body;
    for (const auto arg : args) {
        PutLittle(body, arg, sizeof(arg));
    }
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

}  // namespace

std::uint16_t Crc14443a(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0x6363;
    for (const auto byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> EncodeCommand(std::uint16_t command, std::span<const std::uint8_t> data,
                                        Checksum checksum) {
    data = data.first(std::min(data.size(), kMaxData));
    auto frame = Header(kCommandMagic, data.size(), true);
    PutLittle(frame, command, 2);
    frame.insert(frame.end(), data.begin(), data.end());
    PutChecksum(frame, checksum, kCommandPlaceholder);
    return frame;
}

std::vector<std::uint8_t> EncodeMixedCommand(std::uint16_t command, const Args& args,
                                             std::span<const std::uint8_t> data,
                                             Checksum checksum) {
    const auto body = ArgsAndData(args, data.first(std::min(data.size(), kMaxData - kArgsSize)));
    auto frame = Header(kCommandMagic, body.size(), false);
    PutLittle(frame, command, 2);
    frame.insert(frame.end(), body.begin(), body.end());
    PutChecksum(frame, checksum, kCommandPlaceholder);
    return frame;
}

std::vector<std::uint8_t> EncodeAnswer(std::uint16_t command, std::int8_t status,
                                       std::int8_t reason, std::span<const std::uint8_t> data,
                                       Checksum checksum) {
    data = data.first(std::min(data.size(), kMaxData));
    auto frame = Header(kAnswerMagic, data.size(), true);
    frame.push_back(static_cast<std::uint8_t>(status));
    frame.push_back(static_cast<std::uint8_t>(reason));
    PutLittle(frame, command, 2);
    frame.insert(frame.end(), data.begin(), data.end());
    PutChecksum(frame, checksum, kAnswerPlaceholder);
    return frame;
}

std::vector<std::uint8_t> EncodeMixedAnswer(std::uint16_t command, std::int8_t reason,
                                            const Args& args, std::span<const std::uint8_t> data,
                                            Checksum checksum) {
    const auto body = ArgsAndData(args, data.first(std::min(data.size(), kMaxData - kArgsSize)));
    auto frame = Header(kAnswerMagic, body.size(), false);
    frame.push_back(static_cast<std::uint8_t>(kSuccess));
    frame.push_back(static_cast<std::uint8_t>(reason));
    PutLittle(frame, command, 2);
    frame.insert(frame.end(), body.begin(), body.end());
    PutChecksum(frame, checksum, kAnswerPlaceholder);
    return frame;
}

std::vector<std::uint8_t> EncodeDebugText(std::string_view text, std::uint16_t flags) {
    std::vector<std::uint8_t> data;
    PutLittle(data, flags, 2);
    text = text.substr(0, std::min(text.size(), kMaxDebugText));
    data.insert(data.end(), text.begin(), text.end());
    return EncodeAnswer(kCmdDebugPrintString, kSuccess, kReasonUnknown, data);
}

std::string DebugText(std::span<const std::uint8_t> data) {
    if (data.size() <= 2) {
        return {};
    }
    return {data.begin() + 2, data.end()};
}

std::vector<std::uint8_t> EncodeOldFrame(std::uint16_t command, const Args& args,
                                         std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame;
    frame.reserve(kOldFrameSize);
    PutLittle(frame, command, 8);
    const auto body = ArgsAndData(args, data.first(std::min(data.size(), kMaxData)));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.resize(kOldFrameSize, 0);
    return frame;
}

std::size_t FrameParser::HeaderSize() const {
    return direction_ == Direction::Command ? kCommandHeader : kAnswerHeader;
}

FrameParser::State FrameParser::Feed(std::uint8_t byte) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    bytes_.push_back(byte);
    const auto count = bytes_.size();
    const auto& magic = direction_ == Direction::Command ? kCommandMagic : kAnswerMagic;
    if (count == 4) {
        if (std::equal(magic.begin(), magic.end(), bytes_.begin())) {
            old_ = false;
        } else if (bytes_[2] == 0 && bytes_[3] == 0) {
            old_ = true;
            total_ = kOldFrameSize;
        } else {
            state_ = State::BadMagic;
        }
    } else if (count == 6 && !old_) {
        const auto word = static_cast<std::uint16_t>(GetLittle(bytes_, 6) >> 32);
        const std::size_t length = word & 0x7FFF;
        const bool ng = (word & kNgBit) != 0;
        if (length > kMaxData || (!ng && length < kArgsSize)) {
            state_ = State::BadLength;
        } else {
            total_ = HeaderSize() + length + kChecksumSize;
        }
    } else if (count == 8 && old_ && GetLittle(std::span(bytes_).subspan(2), 6) != 0) {
        // A 64-bit command beyond 16 bits is no frame of this firmware.
        state_ = State::BadMagic;
    }
    if (state_ == State::NeedMore && total_ != 0 && count == total_) {
        Finish();
    }
    return state_;
}

void FrameParser::Finish() {
    const std::span<const std::uint8_t> all(bytes_);
    packet_ = Packet{};
    if (old_) {
        packet_.kind = Packet::Kind::Old;
        packet_.command = static_cast<std::uint16_t>(GetLittle(all, 8));
        for (std::size_t i = 0; i < 3; ++i) {
            packet_.args[i] = GetLittle(all.subspan(8 + 8 * i), 8);
        }
        packet_.data.assign(all.begin() + 8 + kArgsSize, all.end());
        state_ = State::Complete;
        return;
    }
    const auto word = static_cast<std::uint16_t>(GetLittle(all.subspan(4), 2));
    const std::size_t length = word & 0x7FFF;
    const auto header = HeaderSize();
    const auto covered = all.first(header + length);
    const auto sent = all.subspan(header + length, kChecksumSize);
    const auto& placeholder =
        direction_ == Direction::Command ? kCommandPlaceholder : kAnswerPlaceholder;
    if (!std::equal(placeholder.begin(), placeholder.end(), sent.begin())) {
        const auto crc = Crc14443a(covered);
        if (sent[0] != static_cast<std::uint8_t>(crc >> 8) ||
            sent[1] != static_cast<std::uint8_t>(crc & 0xFF)) {
            state_ = State::BadChecksum;
            return;
        }
    }
    if (direction_ == Direction::Answer) {
        packet_.status = static_cast<std::int8_t>(all[6]);
        packet_.reason = static_cast<std::int8_t>(all[7]);
    }
    packet_.command = static_cast<std::uint16_t>(GetLittle(all.subspan(header - 2), 2));
    auto payload = all.subspan(header, length);
    if ((word & kNgBit) != 0) {
        packet_.kind = Packet::Kind::New;
    } else {
        packet_.kind = Packet::Kind::Mixed;
        for (std::size_t i = 0; i < 3; ++i) {
            packet_.args[i] = GetLittle(payload.subspan(8 * i), 8);
        }
        payload = payload.subspan(kArgsSize);
    }
    packet_.data.assign(payload.begin(), payload.end());
    state_ = State::Complete;
}

std::size_t FrameParser::Missing() const {
    if (state_ != State::NeedMore) {
        return 0;
    }
    if (total_ != 0) {
        return total_ - bytes_.size();
    }
    // The length is not in yet: at least the header and the checksum of an empty frame.
    return HeaderSize() + kChecksumSize - bytes_.size();
}

void FrameParser::Reset() {
    state_ = State::NeedMore;
    old_ = false;
    total_ = 0;
    bytes_.clear();
    packet_ = Packet{};
}

}  // namespace velmora::protocol::pm3
