#pragma once

// Framing of the open Proxmark3 firmware's host link, shared by the device library and the
// virtual reader-writer. lurenta232/devices/PROXMARK3.md says where each fact comes from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::protocol::pm3 {

// ---- Layout ------------------------------------------------------------------------------------

inline constexpr std::array<std::uint8_t, 4> kCommandMagic{'P', 'M', '3', 'a'};
inline constexpr std::array<std::uint8_t, 4> kAnswerMagic{'P', 'M', '3', 'b'};
// What stands in the checksum's place when no CRC is sent: "a3" behind a command, "b3" behind an
// answer, as the bytes appear on the line.
inline constexpr std::array<std::uint8_t, 2> kCommandPlaceholder{'a', '3'};
inline constexpr std::array<std::uint8_t, 2> kAnswerPlaceholder{'b', '3'};

inline constexpr std::size_t kMaxData = 512;
inline constexpr std::size_t kCommandHeader = 8;  // magic, length with the ng bit, command
inline constexpr std::size_t kAnswerHeader =
    10;  // magic, length with the ng bit, status, reason, command
inline constexpr std::size_t kChecksumSize = 2;
inline constexpr std::size_t kArgsSize = 3 * sizeof(std::uint64_t);
// The fixed frame of the first firmware generations: 64-bit command, three 64-bit arguments and
// 512 data bytes, whatever the payload.
inline constexpr std::size_t kOldFrameSize = 8 + kArgsSize + kMaxData;
inline constexpr std::uint16_t kNgBit = 0x8000;

// ---- Commands ----------------------------------------------------------------------------------

inline constexpr std::uint16_t kCmdAck = 0x00FF;
inline constexpr std::uint16_t kCmdDebugPrintString = 0x0100;
inline constexpr std::uint16_t kCmdVersion = 0x0107;
inline constexpr std::uint16_t kCmdStatus = 0x0108;
inline constexpr std::uint16_t kCmdPing = 0x0109;
inline constexpr std::uint16_t kCmdMainChipUniqueId = 0x010C;
inline constexpr std::uint16_t kCmdCapabilities = 0x0112;
inline constexpr std::uint16_t kCmdQuitSession = 0x0113;
inline constexpr std::uint16_t kCmdWaitTimeExtension = 0x0116;  // device to host only
inline constexpr std::uint16_t kCmdBreakLoop = 0x0118;
inline constexpr std::uint16_t kCmdSetFpgaMode = 0x013F;
inline constexpr std::uint16_t kCmdLfAcquireRawAdc = 0x0205;
inline constexpr std::uint16_t kCmdDownloadBigBuf = 0x0207;
inline constexpr std::uint16_t kCmdDownloadedBigBuf = 0x0208;
inline constexpr std::uint16_t kCmdLfHidClone = 0x0210;
inline constexpr std::uint16_t kCmdLfEm410xClone = 0x0211;
inline constexpr std::uint16_t kCmdLfT55xxReadBlock = 0x0214;
inline constexpr std::uint16_t kCmdLfT55xxWriteBlock = 0x0215;
inline constexpr std::uint16_t kCmdLfEm4xReadWord = 0x0218;
inline constexpr std::uint16_t kCmdLfEm4xWriteWord = 0x0219;
inline constexpr std::uint16_t kCmdLfSamplingSetConfig = 0x021D;
inline constexpr std::uint16_t kCmdLfSamplingPrintConfig = 0x0227;
inline constexpr std::uint16_t kCmdLfSamplingGetConfig = 0x0228;
inline constexpr std::uint16_t kCmdLfEm4x50Read = 0x0243;
inline constexpr std::uint16_t kCmdLfEm4x70Info = 0x0260;
inline constexpr std::uint16_t kCmdLfHitagReader = 0x0372;
inline constexpr std::uint16_t kCmdLfHitagSUid = 0x037A;
inline constexpr std::uint16_t kCmdLfHitagMuUid = 0x037E;

// ---- Status values (signed on the wire) -------------------------------------------------------

inline constexpr std::int8_t kSuccess = 0;
inline constexpr std::int8_t kErrorUndefined = -1;
inline constexpr std::int8_t kErrorInvalidArgument = -2;
inline constexpr std::int8_t kErrorNotSupported = -3;
inline constexpr std::int8_t kErrorTimeout = -4;
inline constexpr std::int8_t kErrorNotImplemented = -6;
inline constexpr std::int8_t kErrorRfTransmission = -7;
inline constexpr std::int8_t kErrorOverflow = -9;
inline constexpr std::int8_t kErrorSoft = -10;
inline constexpr std::int8_t kErrorFailed = -21;
inline constexpr std::int8_t kErrorNoData = -98;
// The reason byte of an answer that gives none: the public frame document's example shows 0,
// the firmware has sent -1 since October 2024. Both are read the same.
inline constexpr std::int8_t kReasonNone = 0;
inline constexpr std::int8_t kReasonUnknown = -1;

// ---- Debug text (CMD_DEBUG_PRINT_STRING): a 16-bit flags word, then the text ------------------

inline constexpr std::uint16_t kDebugFlagLog = 0x01;  // the host prints it as a log line
inline constexpr std::uint16_t kDebugFlagNewline = 0x02;
inline constexpr std::uint16_t kDebugFlagInPlace = 0x04;
inline constexpr std::uint16_t kDebugFlagAnsi = 0x08;
// The firmware cuts longer text to this many bytes.
inline constexpr std::size_t kMaxDebugText = 200;

// ---- T55xx write flags (byte 9 of the write payload) -------------------------------------------

inline constexpr std::uint8_t kWriteFlagPassword = 0x01;
inline constexpr std::uint8_t kWriteFlagPage1 = 0x02;
inline constexpr std::uint8_t kWriteFlagTestMode = 0x04;

// ---- Frames ------------------------------------------------------------------------------------

// CRC-A of ISO/IEC 14443-3: polynomial 0x1021 reflected, initial value 0x6363, no final XOR.
std::uint16_t Crc14443a(std::span<const std::uint8_t> bytes);

enum class Checksum { Placeholder, Crc };
using Args = std::array<std::uint64_t, 3>;

// A new-format command: `PM3a`, length with the ng bit set, command, data, checksum.
std::vector<std::uint8_t> EncodeCommand(std::uint16_t command, std::span<const std::uint8_t> data,
                                        Checksum checksum = Checksum::Placeholder);
// A mixed command: the new framing without the ng bit, the three arguments leading the data.
std::vector<std::uint8_t> EncodeMixedCommand(std::uint16_t command, const Args& args,
                                             std::span<const std::uint8_t> data = {},
                                             Checksum checksum = Checksum::Placeholder);
std::vector<std::uint8_t> EncodeAnswer(std::uint16_t command, std::int8_t status,
                                       std::int8_t reason, std::span<const std::uint8_t> data,
                                       Checksum checksum = Checksum::Placeholder);
// A mixed answer: status 0, as the firmware always sends them, and `reason` (the firmware's is
// kReasonUnknown).
std::vector<std::uint8_t> EncodeMixedAnswer(std::uint16_t command, std::int8_t reason,
                                            const Args& args,
                                            std::span<const std::uint8_t> data = {},
                                            Checksum checksum = Checksum::Placeholder);
// Debug text as the firmware sends it: a new answer with status 0 and reason kReasonUnknown,
// the flags word little-endian, then the text without a terminating NUL, cut to kMaxDebugText.
std::vector<std::uint8_t> EncodeDebugText(std::string_view text,
                                          std::uint16_t flags = kDebugFlagLog);
// The text of a debug answer's data (after its flags word); empty when there is none.
std::string DebugText(std::span<const std::uint8_t> data);
// The fixed 544-byte frame; data beyond 512 bytes is cut, the rest filled with zeros.
std::vector<std::uint8_t> EncodeOldFrame(std::uint16_t command, const Args& args,
                                         std::span<const std::uint8_t> data);

// One frame as read off the line, of either direction and any of the three kinds.
struct Packet {
    enum class Kind { New, Mixed, Old };
    Kind kind = Kind::New;
    std::uint16_t command = 0;
    std::int8_t status = 0;  // answers of the new framing only
    std::int8_t reason = 0;
    Args args{};  // mixed and old frames
    std::vector<std::uint8_t> data;
};

enum class Direction { Command, Answer };

// Takes frames in pieces as bytes arrive, telling as early as it can what is wrong with one. An
// answer or command that does not start with its magic is taken for an old frame when its
// 64-bit command fits in 16 bits, and is a bad frame otherwise.
class FrameParser {
  public:
    enum class State { NeedMore, Complete, BadMagic, BadLength, BadChecksum };

    explicit FrameParser(Direction direction) : direction_(direction) {}

    State Feed(std::uint8_t byte);
    State state() const { return state_; }
    // Bytes the frame still needs at least; 0 once it is complete or broken.
    std::size_t Missing() const;
    const Packet& packet() const { return packet_; }
    void Reset();

  private:
    std::size_t HeaderSize() const;
    void Finish();

    Direction direction_;
    State state_ = State::NeedMore;
    bool old_ = false;
    std::size_t total_ = 0;  // the frame's full size, once the length is in; 0 before
    std::vector<std::uint8_t> bytes_;
    Packet packet_;
};

}  // namespace velmora::protocol::pm3
