#pragma once

// Packets of the USB HID desk writer (USB ID ffff:0035), carried in 256-byte feature reports,
// shared by the device library and its emulation. lurenta232/devices/IDRW.md says where each fact
// comes from, and why two pairs of markers are known.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::protocol::idrwhid {

inline constexpr std::uint16_t kHidVendor = 0xFFFF;
inline constexpr std::uint16_t kHidProduct = 0x0035;

inline constexpr std::size_t kReportSize = 256;
inline constexpr std::size_t kHeaderSize = 8;
// The report the host sends its packets in, and the one it reads answers from.
inline constexpr std::uint8_t kRequestReport = 0x01;
inline constexpr std::uint8_t kAnswerReport = 0x02;
// Byte 6 of the header: 0x08, and 0x1F for a write.
inline constexpr std::size_t kHeaderKindOffset = 6;
inline constexpr std::uint8_t kHeaderKind = 0x08;
inline constexpr std::uint8_t kHeaderKindWrite = 0x1F;

// Which markers frame the packet after the header.
enum class Markers {
    Vendor,     // STX 0x02 ... ETX 0x03, as the vendor's description and the Android app
    Pyrfidhid,  // 0xAA ... 0xBB, as the Python library sends
};
const char* MarkersName(Markers markers);

inline constexpr std::uint8_t kCmdWrite = 0x21;   // MF_WRITE
inline constexpr std::uint8_t kCmdGetSnr = 0x25;  // MF_GET_SNR
inline constexpr std::uint8_t kCmdBuzzer = 0x89;  // CONTROL_BUZZER, also lock and reset
inline constexpr std::uint8_t kTypeT5577 = 0x00;
inline constexpr std::uint8_t kTypeEm4305 = 0x02;
// CONTROL_BUZZER's cycle byte when it locks or unlocks a card; its count is then 1.
inline constexpr std::uint8_t kUnlockT5577 = 0x04;
inline constexpr std::uint8_t kUnlockEm4305 = 0x05;
inline constexpr std::uint8_t kLockT5577 = 0x06;
inline constexpr std::uint8_t kLockEm4305 = 0x07;
// Cycle 1, count 1: a short beep, which also resets the reader.
inline constexpr std::uint8_t kResetCycle = 0x01;

inline constexpr std::uint8_t kStatusOk = 0x00;
inline constexpr std::uint8_t kStatusFailed = 0x01;
inline constexpr std::uint8_t kDone = 0x80;  // the data byte of a successful write or buzzer

inline constexpr std::uint8_t kErrorSetFailed = 0x81;
inline constexpr std::uint8_t kErrorTimeout = 0x82;
inline constexpr std::uint8_t kErrorNoCard = 0x83;
inline constexpr std::uint8_t kErrorCardData = 0x84;
inline constexpr std::uint8_t kErrorFormat = 0x85;
inline constexpr std::uint8_t kErrorUnknown = 0x87;
inline constexpr std::uint8_t kErrorNoCommand = 0x8F;
std::string ErrorName(std::uint8_t code);

// The whole feature report of a request: header, packet, zeros. The length byte counts the
// command and its data; the check byte is the XOR of station, length, command and data.
std::array<std::uint8_t, kReportSize> EncodeRequest(Markers markers, std::uint8_t command,
                                                    std::span<const std::uint8_t> data);
// An answer as the writer's feature report carries it: the header (0x03 first, the rest zeros)
// and the packet in the vendor's markers, whichever markers the request had, with no padding
// (the status in place of the command).
inline constexpr std::uint8_t kAnswerKind = 0x03;
std::vector<std::uint8_t> EncodeAnswer(std::uint8_t status, std::span<const std::uint8_t> data);

struct Packet {
    Markers markers = Markers::Vendor;
    std::uint8_t station = 0;
    std::uint8_t code = 0;  // the command, or the answer's status
    std::vector<std::uint8_t> data;
};
struct Decoded {
    std::optional<Packet> packet;
    std::string problem;  // why there is none, in the log's words
};
// The packet after the header of a report in either direction.
Decoded DecodePacket(std::span<const std::uint8_t> report);

}  // namespace velmora::protocol::idrwhid
