#include "ChameleonFrame.h"

#include <algorithm>

namespace velmora::protocol::chameleon {
namespace {

void PutBig16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t GetBig16(const std::vector<std::uint8_t>& in, std::size_t at) {
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

constexpr std::size_t kCommandAt = 2;
constexpr std::size_t kStatusAt = 4;
constexpr std::size_t kLengthAt = 6;

}  // namespace

std::uint8_t Lrc(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const auto byte : bytes) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    return static_cast<std::uint8_t>(0x100 - sum);
}

std::vector<std::uint8_t> Encode(std::uint16_t command, std::uint16_t status,
                                 std::span<const std::uint8_t> data) {
    data = data.first(std::min(data.size(), kMaxDataNewest));
    std::vector<std::uint8_t> frame{kSof, kSofLrc};
    frame.reserve(kMinFrameSize + data.size());
    PutBig16(frame, command);
    PutBig16(frame, status);
    PutBig16(frame, data.size());
    frame.push_back(Lrc(std::span(frame).subspan(kCommandAt)));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(Lrc(data));
    return frame;
}

FrameParser::State FrameParser::Feed(std::uint8_t byte) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    if (head_.size() < kHeadSize) {
        head_.push_back(byte);
        if ((head_.size() == 1 && byte != kSof) || (head_.size() == 2 && byte != kSofLrc)) {
            return state_ = State::BadSof;
        }
        if (head_.size() == kHeadSize) {
            state_ = CheckHead();
        }
        return state_;
    }
    if (frame_.data.size() < expected_) {
        frame_.data.push_back(byte);
        return state_;
    }
    // What follows the data is its LRC, the frame's last byte.
    return state_ = Lrc(frame_.data) == byte ? State::Complete : State::BadDataLrc;
}

FrameParser::State FrameParser::CheckHead() {
    const auto checked = std::span(head_).subspan(kCommandAt, kHeadSize - kCommandAt - 1);
    if (Lrc(checked) != head_[kHeadSize - 1]) {
        return State::BadHeadLrc;
    }
    const std::size_t length = GetBig16(head_, kLengthAt);
    if (length > max_data_) {
        return State::BadLength;
    }
    frame_.command = GetBig16(head_, kCommandAt);
    frame_.status = GetBig16(head_, kStatusAt);
    frame_.data.reserve(length);
    expected_ = length;
    return State::NeedMore;
}

std::size_t FrameParser::Missing() const {
    if (state_ != State::NeedMore) {
        return 0;
    }
    if (head_.size() < kHeadSize) {
        return kMinFrameSize - head_.size();
    }
    return expected_ + 1 - frame_.data.size();
}

void FrameParser::Reset() {
    state_ = State::NeedMore;
    head_.clear();
    frame_ = Frame{};
    expected_ = 0;
}

}  // namespace velmora::protocol::chameleon
