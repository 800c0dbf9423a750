#pragma once

// The reader protocol's command bytes, status bytes, the device library's own result codes and
// the layout of the capability answer: one home for the library, the virtual reader-writer and
// the program, so that the two ends of the line can never disagree about a number.
// lurenta232/PROTOCOL.md describes what each means on the wire.

#include <cstdint>

namespace velmora::protocol {

// ---- Commands --------------------------------------------------------------------------------

inline constexpr std::uint8_t kQueryCommand = 0x00;

// The three command families. Each has a read, a prepare (write step 1) and a write (write step 2)
// command, at its base plus 0, 1 and 2.
enum class CommandFamily : std::uint8_t { EmMarine = 0x10, Hid = 0x20, Motorola = 0x30 };

inline constexpr std::uint8_t kReadOffset = 0;
inline constexpr std::uint8_t kPrepareOffset = 1;
inline constexpr std::uint8_t kWriteOffset = 2;

constexpr std::uint8_t ReadCommand(CommandFamily family) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(family) + kReadOffset);
}
constexpr std::uint8_t PrepareCommand(CommandFamily family) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(family) + kPrepareOffset);
}
constexpr std::uint8_t WriteCommand(CommandFamily family) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(family) + kWriteOffset);
}

// The library's own command, never on a reader's wire: one read of whatever card answers, every
// family the device offers tried the way the device reads best, the family named first before
// the others (lurenta232/PROTOCOL.md, "Reading any card").
inline constexpr std::uint8_t kReadAnyCommand = 0x40;

// The Motorola payload's leading tag. A HID payload or answer starts with its format's bit
// length, which the card model keeps (transponder::WiegandLength).
inline constexpr std::uint8_t kMotorolaTag = 0x1B;

// ---- Status bytes of the reader --------------------------------------------------------------

inline constexpr std::uint8_t kStatusOk = 0x00;       // query and read commands
inline constexpr std::uint8_t kStatusWriteOk = 0x55;  // both write steps
inline constexpr std::uint8_t kNackChecksum = 1;
inline constexpr std::uint8_t kNackCommand = 2;
inline constexpr std::uint8_t kNackParameters = 3;
inline constexpr std::uint8_t kNackResources = 4;
inline constexpr std::uint8_t kNackHardware = 5;  // also a locked or read-only card
inline constexpr std::uint8_t kNackNoCard = 6;
inline constexpr std::uint8_t kNackPassword = 7;

// ---- Result codes the device library adds ----------------------------------------------------

inline constexpr std::uint8_t kResultBadChecksum = 248;
inline constexpr std::uint8_t kResultUnparsable = 249;
inline constexpr std::uint8_t kResultPortNotSet = 250;
inline constexpr std::uint8_t kResultInvalidArguments = 251;
inline constexpr std::uint8_t kResultReadError = 252;
inline constexpr std::uint8_t kResultWriteError = 253;
inline constexpr std::uint8_t kResultOpenFailed = 254;
inline constexpr std::uint8_t kResultNoAnswer = 255;

// What a record setter of the library returns.
inline constexpr std::uint8_t kRecordAccepted = 0;
inline constexpr std::uint8_t kRecordRefused = 3;

// ---- Capability answer -----------------------------------------------------------------------

inline constexpr std::uint8_t kQueryAnswerLength = 40;
inline constexpr std::uint8_t kModelNameLength = 17;  // bytes 0..16
inline constexpr std::uint8_t kFirmwareOffset = 32;
inline constexpr std::uint8_t kCapabilityOffset = 36;

// Capability bits come in pairs, one pair per family; a family is offered when either is set.
inline constexpr std::uint8_t kCapabilityEmMarine = 0x03;
inline constexpr std::uint8_t kCapabilityHid = 0x0C;
inline constexpr std::uint8_t kCapabilityMotorola = 0x30;
inline constexpr std::uint8_t kAllCapabilities =
    kCapabilityEmMarine | kCapabilityHid | kCapabilityMotorola;

constexpr std::uint8_t CapabilityBits(CommandFamily family) {
    switch (family) {
        case CommandFamily::EmMarine:
            return kCapabilityEmMarine;
        case CommandFamily::Hid:
            return kCapabilityHid;
        case CommandFamily::Motorola:
            return kCapabilityMotorola;
    }
    return 0;
}

// ---- Card flag byte --------------------------------------------------------------------------

inline constexpr std::uint8_t kFlagHasPassword = 0x01;
inline constexpr std::uint8_t kFlagLock = 0x04;
inline constexpr int kFlagChipShift = 5;

}  // namespace velmora::protocol
