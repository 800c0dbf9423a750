#include "IdrwSerialFrame.h"

namespace velmora::protocol::idrw {
namespace {

std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> payload, std::uint8_t escape) {
    std::vector<std::uint8_t> frame{kStart1, kStart2, kStart3,
                                    static_cast<std::uint8_t>(payload.size() + 1)};
    const auto put = [&frame, escape](std::uint8_t byte) {
        frame.push_back(byte);
        if (byte == kStart1) {
            frame.push_back(escape);
        }
    };
    for (const auto byte : payload) {
        put(byte);
    }
    put(Xor(payload));
    return frame;
}

}  // namespace

std::uint8_t Xor(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const auto byte : bytes) {
        sum ^= byte;
    }
    return sum;
}

std::vector<std::uint8_t> EncodeRequest(std::span<const std::uint8_t> payload) {
    return Encode(payload, kHostEscape);
}

std::vector<std::uint8_t> EncodeAnswer(std::span<const std::uint8_t> payload) {
    return Encode(payload, kWriterEscape);
}

FrameParser::State FrameParser::Feed(std::uint8_t byte) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    if (headSeen_ < 3) {
        constexpr std::uint8_t kStart[] = {kStart1, kStart2, kStart3};
        if (byte != kStart[headSeen_]) {
            return state_ = State::BadStart;
        }
        ++headSeen_;
        return state_;
    }
    if (headSeen_ == 3) {
        ++headSeen_;
        if (byte < 2 || byte > kMaxPayload + 1) {
            return state_ = State::BadLength;
        }
        length_ = byte;
        return state_;
    }
    if (pendingEscape_) {
        pendingEscape_ = false;
        if (byte != escape_) {
            return state_ = State::BadEscape;
        }
    } else {
        payload_.push_back(byte);
        if (byte == kStart1) {
            pendingEscape_ = true;
            return state_;
        }
    }
    if (payload_.size() < length_) {
        return state_;
    }
    const auto check = payload_.back();
    payload_.pop_back();
    return state_ = Xor(payload_) == check ? State::Complete : State::BadChecksum;
}

std::size_t FrameParser::Missing() const {
    if (state_ != State::NeedMore) {
        return 0;
    }
    if (headSeen_ < 4) {
        return 4 - headSeen_ + 2;
    }
    return length_ - payload_.size() + (pendingEscape_ ? 1 : 0);
}

void FrameParser::Reset() {
    state_ = State::NeedMore;
    headSeen_ = 0;
    length_ = 0;
    pendingEscape_ = false;
    payload_.clear();
}

}  // namespace velmora::protocol::idrw
