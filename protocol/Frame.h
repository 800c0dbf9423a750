#pragma once

// Framing of the reader protocol, shared by the device library and the virtual reader-writer.
// See lurenta232/PROTOCOL.md for the wire format.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::protocol {

inline constexpr std::uint8_t kRequestMarker = 0xA5;
inline constexpr std::uint8_t kAnswerMarker = 0x5A;
// Longest body (command or status byte plus data) that either side may send.
inline constexpr std::size_t kMaxBody = 64;
inline constexpr std::size_t kMaxData = kMaxBody - 1;
// Marker, length, two checksum bytes around the body.
inline constexpr std::size_t kFrameOverhead = 4;

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, no reflection).
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// marker, length (1 + data size), code, data..., CRC high byte, CRC low byte.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t marker, std::uint8_t code,
                                      std::span<const std::uint8_t> data);

// Takes a frame in pieces as bytes arrive, so that a reader of the line never waits for more than
// the frame needs, and tells as early as possible what is wrong with it.
class FrameParser {
  public:
    enum class State { NeedMore, Complete, BadMarker, BadLength, BadChecksum };

    explicit FrameParser(std::uint8_t expectedMarker) : marker_(expectedMarker) {}

    // Feeds one byte; once the state is anything but NeedMore, further bytes are not taken.
    State Feed(std::uint8_t byte);
    State state() const { return state_; }
    // Bytes the frame still needs at least; 0 once it is complete or broken.
    std::size_t Missing() const;
    void Reset();

    std::uint8_t code() const { return body_.empty() ? 0 : body_.front(); }
    std::span<const std::uint8_t> data() const {
        return body_.empty() ? std::span<const std::uint8_t>{}
                             : std::span<const std::uint8_t>(body_).subspan(1);
    }

  private:
    std::uint8_t marker_;
    State state_ = State::NeedMore;
    std::size_t received_ = 0;
    std::size_t bodyLength_ = 0;
    std::vector<std::uint8_t> body_;
    std::uint16_t crc_ = 0;
};

}  // namespace velmora::protocol
