#pragma once

// Framing of the USB-serial desk writer ("ID card reader & writer", 38400 Bd 8N1), shared by the
// device library and the virtual reader-writer. lurenta232/devices/IDRW.md says where each fact
// comes from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::protocol::idrw {

inline constexpr int kSerialBaud = 38400;

inline constexpr std::uint8_t kStart1 = 0xAA;
inline constexpr std::uint8_t kStart2 = 0xDD;
inline constexpr std::uint8_t kStart3 = 0x00;
// A data byte equal to the first start byte is sent twice by the host, and followed by 0x00 by
// the writer, so that neither can be taken for the start of a frame.
inline constexpr std::uint8_t kHostEscape = 0xAA;
inline constexpr std::uint8_t kWriterEscape = 0x00;
// The host's longest request (a write) has 8 payload bytes; the writer's longest answer its
// device name. Nothing longer has been seen.
inline constexpr std::size_t kMaxPayload = 64;

// The two command bytes.
inline constexpr std::uint8_t kCmdDeviceId[] = {0x01, 0x02};
inline constexpr std::uint8_t kCmdBeep[] = {0x01, 0x03};
inline constexpr std::uint8_t kCmdRead[] = {0x01, 0x0C};
// The two write commands the host tool sends in turn, each with 00 and the five EM bytes.
inline constexpr std::uint8_t kCmdWriteFirst[] = {0x03, 0x0C};
inline constexpr std::uint8_t kCmdWriteSecond[] = {0x02, 0x0C};

// The answer's status byte (after the command's two bytes).
inline constexpr std::uint8_t kStatusOk = 0x00;
inline constexpr std::uint8_t kStatusNoTag = 0x01;

// The device name the writer answers to its id command.
inline constexpr char kDeviceName[] = "ID card reader & writer";

std::uint8_t Xor(std::span<const std::uint8_t> bytes);

// A whole frame: start, length (payload and check byte), the payload with each 0xAA escaped the
// way its sender does, the XOR of the payload.
std::vector<std::uint8_t> EncodeRequest(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeAnswer(std::span<const std::uint8_t> payload);

// Takes one frame in pieces. `escape` is the byte its sender puts after a 0xAA of the payload
// (kHostEscape or kWriterEscape). A broken frame stays broken until Reset().
class FrameParser {
  public:
    enum class State { NeedMore, Complete, BadStart, BadLength, BadEscape, BadChecksum };

    explicit FrameParser(std::uint8_t escape) : escape_(escape) {}

    State Feed(std::uint8_t byte);
    State state() const { return state_; }
    std::size_t Missing() const;
    // The payload, unescaped, without its check byte.
    const std::vector<std::uint8_t>& payload() const { return payload_; }
    void Reset();

  private:
    std::uint8_t escape_;
    State state_ = State::NeedMore;
    std::size_t headSeen_ = 0;
    std::size_t length_ = 0;  // payload and check byte
    bool pendingEscape_ = false;
    std::vector<std::uint8_t> payload_;
};

}  // namespace velmora::protocol::idrw
