#pragma once

// Framing of the open Chameleon Ultra firmware's host link (USB serial), shared by the device
// library and the virtual reader-writer. lurenta232/devices/CHAMELEON-ULTRA.md says
// where each fact comes from and which firmware generation it was read from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::protocol::chameleon {

// ---- Layout ------------------------------------------------------------------------------------

inline constexpr std::uint8_t kSof = 0x11;
// The LRC of the start byte alone, so always the same second byte.
inline constexpr std::uint8_t kSofLrc = 0xEF;
// Start, its LRC, command, status and length (16 bits each, big-endian), the head's LRC.
inline constexpr std::size_t kHeadSize = 9;
inline constexpr std::size_t kMinFrameSize = kHeadSize + 1;
// The published limit; the newest firmware's receive buffer takes up to 4096 data bytes.
inline constexpr std::size_t kMaxData = 512;
inline constexpr std::size_t kMaxDataNewest = 4096;

// ---- Commands (numbers are stable across the versions read; see
// lurenta232/devices/CHAMELEON-ULTRA.md) -------------------

inline constexpr std::uint16_t kCmdGetAppVersion = 1000;
inline constexpr std::uint16_t kCmdChangeDeviceMode = 1001;
inline constexpr std::uint16_t kCmdGetDeviceMode = 1002;
inline constexpr std::uint16_t kCmdGetGitVersion = 1017;
inline constexpr std::uint16_t kCmdGetDeviceModel = 1033;
inline constexpr std::uint16_t kCmdGetDeviceCapabilities = 1035;
inline constexpr std::uint16_t kCmdEm410xScan = 3000;
inline constexpr std::uint16_t kCmdEm410xWriteToT55xx = 3001;
inline constexpr std::uint16_t kCmdHidProxScan = 3002;
inline constexpr std::uint16_t kCmdHidProxWriteToT55xx = 3003;
// Only in the newest firmware: the library must find it in the capability list before using it.
inline constexpr std::uint16_t kCmdLfT55xxWrite = 3016;

// Data byte of kCmdChangeDeviceMode and answer of kCmdGetDeviceMode.
inline constexpr std::uint8_t kModeEmulator = 0x00;
inline constexpr std::uint8_t kModeReader = 0x01;

// ---- Status values (the firmware sends them in the low byte of the status field) ---------------

inline constexpr std::uint16_t kStatusLfTagOk = 0x40;
// Any LF scan that finds no card (the firmware's LF_TAG_NO_FOUND).
inline constexpr std::uint16_t kStatusTagNotFound = 0x41;
// Seen only in a third-party client; see lurenta232/devices/CHAMELEON-ULTRA.md.
inline constexpr std::uint16_t kStatusOtherTagNotFound = 0x42;
inline constexpr std::uint16_t kStatusHidProxTagNotFound = 0x43;
inline constexpr std::uint16_t kStatusParameterError = 0x60;
inline constexpr std::uint16_t kStatusDeviceModeError = 0x66;
inline constexpr std::uint16_t kStatusInvalidCommand = 0x67;
inline constexpr std::uint16_t kStatusSuccess = 0x68;
inline constexpr std::uint16_t kStatusNotImplemented = 0x69;
inline constexpr std::uint16_t kStatusFlashWriteFail = 0x70;
inline constexpr std::uint16_t kStatusFlashReadFail = 0x71;
inline constexpr std::uint16_t kStatusInvalidSlotType = 0x72;

// ---- What the device's own clone commands do to a card -----------------------------------------

// The password the vendor's host tool hands to the EM410x clone command, and the passwords it
// tries first to unlock a card that already has one. The clone leaves the card in password mode
// with kCloneNewPassword, whatever the card was before.
inline constexpr std::uint32_t kCloneNewPassword = 0x20206666;
inline constexpr std::array<std::uint32_t, 2> kCloneOldPasswords{0x51243648, 0x19920427};

// ---- Frames ------------------------------------------------------------------------------------

// Two's complement of the byte sum, so that a checked stretch plus its LRC sums to zero.
std::uint8_t Lrc(std::span<const std::uint8_t> bytes);

// The same layout in both directions; a request carries status 0. Data beyond kMaxDataNewest is
// cut, as no firmware would take it.
std::vector<std::uint8_t> Encode(std::uint16_t command, std::uint16_t status,
                                 std::span<const std::uint8_t> data = {});
inline std::vector<std::uint8_t> EncodeRequest(std::uint16_t command,
                                               std::span<const std::uint8_t> data = {}) {
    return Encode(command, 0, data);
}

struct Frame {
    std::uint16_t command = 0;
    std::uint16_t status = 0;
    std::vector<std::uint8_t> data;
};

// Takes a frame in pieces as bytes arrive and says as early as it can what is wrong with it. A
// broken frame stays broken until Reset(): the firmware drops such a frame without an answer, and
// the caller decides whether to resynchronise or give up.
class FrameParser {
  public:
    enum class State { NeedMore, Complete, BadSof, BadHeadLrc, BadLength, BadDataLrc };

    explicit FrameParser(std::size_t max_data = kMaxData) : max_data_(max_data) {}

    State Feed(std::uint8_t byte);
    State state() const { return state_; }
    // Bytes the frame still needs at least; 0 once it is complete or broken.
    std::size_t Missing() const;
    const Frame& frame() const { return frame_; }
    void Reset();

  private:
    State CheckHead();

    std::size_t max_data_;
    State state_ = State::NeedMore;
    std::vector<std::uint8_t> head_;
    std::size_t expected_ = 0;  // data bytes the head announced
    Frame frame_;
};

}  // namespace velmora::protocol::chameleon
