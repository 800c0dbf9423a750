#include "Frame.h"

namespace velmora::protocol {

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const auto byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t marker, std::uint8_t code,
                                      std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + kFrameOverhead + 1);
    frame.push_back(marker);
    frame.push_back(static_cast<std::uint8_t>(data.size() + 1));
    frame.push_back(code);
    frame.insert(frame.end(), data.begin(), data.end());
    const auto crc = Crc16(std::span(frame).subspan(1));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

FrameParser::State FrameParser::Feed(std::uint8_t byte) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    const std::size_t index = received_++;
    if (index == 0) {
        if (byte != marker_) {
            state_ = State::BadMarker;
        }
    } else if (index == 1) {
        if (byte == 0 || byte > kMaxBody) {
            state_ = State::BadLength;
        }
        bodyLength_ = byte;
    } else if (index < 2 + bodyLength_) {
        body_.push_back(byte);
    } else if (index == 2 + bodyLength_) {
        crc_ = static_cast<std::uint16_t>(byte << 8);
    } else {
        crc_ = static_cast<std::uint16_t>(crc_ | byte);
        std::vector<std::uint8_t> covered;
        covered.reserve(body_.size() + 1);
        covered.push_back(static_cast<std::uint8_t>(bodyLength_));
        covered.insert(covered.end(), body_.begin(), body_.end());
        state_ = Crc16(covered) == crc_ ? State::Complete : State::BadChecksum;
    }
    return state_;
}

std::size_t FrameParser::Missing() const {
    if (state_ != State::NeedMore) {
        return 0;
    }
    if (received_ < 2) {
        // Marker and length, and at least the shortest body and its checksum.
        return 2 - received_ + 1 + 2;
    }
    return 2 + bodyLength_ + 2 - received_;
}

void FrameParser::Reset() {
    state_ = State::NeedMore;
    received_ = 0;
    bodyLength_ = 0;
    body_.clear();
    crc_ = 0;
}

}  // namespace velmora::protocol
