#pragma once

// The Flipper Zero's command line as text on the line (lurenta232/devices/FLIPPER-ZERO.md,
// "Shell"): its prompt, the messages of the shell and of its rfid command in the releases the
// library knows, and how a host takes its output apart. The device library and the emulation
// both speak it through this one file, so the two ends of the line spell every message alike; the
// emulation's tests hold it to transcripts worked by hand from the firmware source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FlipperRecord.h"

namespace velmora::protocol::flipper {

// What the host sends: a command line ends with a carriage return; Ctrl+C stops a running command
// (and at the prompt drops the line being typed).
inline constexpr char kEnter = '\r';
inline constexpr char kInterrupt = 0x03;

// Every prompt starts a line of its own.
inline constexpr std::string_view kPrompt = "\r\n>: ";
inline constexpr std::string_view kNewLine = "\r\n";
// What the 1.3 shell prints for Ctrl+C at the prompt before the new prompt (1.2 prints nothing).
inline constexpr std::string_view kInterruptEcho = "^C";

// The shell's own messages. 1.3 prints them in red; 1.2 without colour, the unknown command with
// a bell behind it.
inline constexpr std::string_view kUnknownCommand13 =
    "could not find command `";  // name, "`, try `help`"
inline constexpr std::string_view kUnknownCommand12 =
    "` command not found";  // led by "`" and the name
inline constexpr std::string_view kApplicationOpen13 =
    "this command cannot be run while an application is open";
inline constexpr std::string_view kApplicationOpen12 =
    "Other application is running, close it first";
inline constexpr std::string_view kPluginNotLoaded13 = "failed to load external command";

// The banner's last line and the welcome line before it.
inline constexpr std::string_view kFirmwareLineLead = "Firmware version: ";
inline constexpr std::string_view kWelcome = "Welcome to Flipper Zero Command Line Interface!";
// device_info's line for the firmware version: the key, padded to 30 characters, then ": ".
inline constexpr std::string_view kDeviceInfoVersionKey = "firmware_version";

// The rfid command's lines.
inline constexpr std::string_view kUsage = "Usage:";
inline constexpr std::string_view kReading = "Reading RFID...";
inline constexpr std::string_view kPressCtrlC = "Press Ctrl+C to abort";
inline constexpr std::string_view kReadingStopped = "Reading stopped";
inline constexpr std::string_view kWriting = "Writing RFID...";
inline constexpr std::string_view kWritten = "Written!";
inline constexpr std::string_view kCannotBeWritten = "Seems this fob cannot be written.";
inline constexpr std::string_view kProtocolCannotBeWritten = "This protocol cannot be written.";
inline constexpr std::string_view kWritingStopped = "Writing stopped";
inline constexpr std::string_view kUnknownProtocol = "Unknown protocol: ";
inline constexpr std::string_view kDataLength = " data needs to be ";  // name, this, "N bytes long"

// The read commands for the two read windows of the firmware: ASK/FSK cards (EM-Marine, HID) and
// PSK cards (Motorola).
inline constexpr std::string_view kReadAsk = "rfid read normal";
inline constexpr std::string_view kReadPsk = "rfid read indala";

std::string WriteCommand(const Record& record);

// The text without its ANSI escape sequences (colours, cursor moves) and bells.
std::string Plain(std::string_view text);
// The plain text's lines, split at "\r\n" and at the bare "\n" the protocols' info lines use.
std::vector<std::string> Lines(std::string_view plain);
// True when the plain text ends with the prompt, nothing after it.
bool EndsWithPrompt(std::string_view plain);

// How a command line the host sent was taken.
enum class Refusal {
    None,
    UnknownCommand,   // not in the shell's table (1.3: the rfid plugin not on the SD card)
    PluginNotLoaded,  // on the SD card, but it would not load
    ApplicationOpen,  // an application holds the device
};
Refusal RefusalIn(std::string_view plain);

// The firmware line of the banner ("release 1.3.4 (a1b2c3d4 built on 01-04-2025)"), or the
// version device_info gives; nullopt when the text has neither.
std::optional<std::string> FirmwareLine(std::string_view plain);
// The release's numbers from a firmware line: "1.3.4" gives 1, 3, 4; nullopt when it names none.
struct Version {
    int major = 0, minor = 0, patch = 0;
};
std::optional<Version> VersionIn(std::string_view firmwareLine);

// The record a read printed: the line "<protocol> <hex data>" between the read's start and its
// stop; nullopt when it printed none (it was stopped before it read a card).
std::optional<Record> ReadRecord(const std::vector<std::string>& lines);

}  // namespace velmora::protocol::flipper
