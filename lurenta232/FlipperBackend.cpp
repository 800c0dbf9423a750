#include "FlipperBackend.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "CallerBuffer.h"
#include "CodePayload.h"
#include "Codes.h"
#include "ExchangeTiming.h"
#include "ReadAny.h"

namespace velmora::device {
namespace {

namespace fz = protocol::flipper;
using transponder::Family;

// What the firmware spends, beyond the line (lurenta232/devices/FLIPPER-ZERO.md, "Timing"). A
// read lets the field settle for 450 ms, then believes a card after reading it several times in
// a row: HIDProx, the slowest of ours in the ASK window, takes 330 ms of its frames at RF/50,
// Indala26 at most 240 ms at RF/32. The read is given that twice over before it is stopped.
constexpr int kSettleMs = 450;
constexpr int kAskReadMs = kSettleMs + 2 * 330;
constexpr int kPskReadMs = kSettleMs + 2 * 240;
// A write tries until it reads the card back: each try writes the blocks (at most 4 T5577
// blocks and 3 EM4305 words, 250 ms), lets the field settle, reads for up to 2 s and drops the
// field for 50 ms. Two whole tries, or five of a card that reads back as something else.
constexpr int kWriteTryMs = 250 + kSettleMs + 2000 + 50;
constexpr int kWriteMs = 2 * kWriteTryMs;
// A running command looks for Ctrl+C every 100 ms; the worker then stops within a write's
// blocks or a read's buffer wait.
constexpr int kStopMs = 100 + 400;
// The banner: about 1.3 KB of text; a command's own output stays below 512 characters.
constexpr std::size_t kBannerChars = 2048;
constexpr std::size_t kOutputChars = 512;
constexpr std::size_t kNativeFrameBytes = 68;

std::string Quoted(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            shown += c;
        }
    }
    return "`" + shown + "`";
}

// The one line of the output that says what happened, for the log.
std::string FirstLineWith(std::string_view output, std::string_view text) {
    for (const auto& line : fz::Lines(output)) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return std::string(text);
}

// The answer's deadline: the device's own time, then its text on the line at the port record's
// speed, each character as long as a byte of the native frames.
Clock::time_point Deadline(const BackendContext& context, int deviceMs,
                           std::size_t chars = kOutputChars) {
    const auto textFrames = static_cast<int>((chars + kNativeFrameBytes - 1) / kNativeFrameBytes);
    return Clock::now() + std::chrono::milliseconds(context.timing.totalMs + deviceMs +
                                                    textFrames * context.timing.frameMs +
                                                    context.timing.nextCharMs);
}

}  // namespace

std::uint8_t FlipperBackend::Exchange(const BackendContext& context, std::uint8_t command,
                                      std::span<const std::uint8_t> data, std::int32_t capacity,
                                      std::int32_t* responseLength, std::uint8_t* response) {
    if (command == protocol::kQueryCommand) {
        return Query(context, capacity, responseLength, response);
    }
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded) {
        context.log.Failure(protocol::kNackCommand, "command " + std::to_string(command) +
                                                        " has no meaning for a Flipper Zero");
        return protocol::kNackCommand;
    }
    if (const auto failed = Ready(context)) {
        return failed;
    }
    switch (decoded->step) {
        case protocol::kReadOffset:
            return data.empty() ? Read(context, decoded->family, capacity, responseLength, response)
                                : protocol::kNackParameters;
        case protocol::kPrepareOffset:
            return Prepare(context, data);
        default:
            return Write(context, decoded->family, data);
    }
}

std::uint8_t FlipperBackend::Query(const BackendContext& context, std::int32_t capacity,
                                   std::int32_t* responseLength, std::uint8_t* response) {
    if (const auto failed = SetUp(context)) {
        return failed;
    }
    // An SD card put in since the line was opened brings the command.
    if (const auto failed = ProbeRfid(context)) {
        return failed;
    }
    std::array<std::uint8_t, protocol::kQueryAnswerLength> answer{};
    static_assert(sizeof kModelName - 1 <= protocol::kModelNameLength);
    std::memcpy(answer.data(), kModelName, sizeof kModelName - 1);
    if (version_) {
        answer[protocol::kFirmwareOffset] = static_cast<std::uint8_t>(version_->major);
        answer[protocol::kFirmwareOffset + 1] = static_cast<std::uint8_t>(version_->minor);
        answer[protocol::kFirmwareOffset + 2] = static_cast<std::uint8_t>(version_->patch);
    }
    // Every family: the device reads and writes each as its record (Motorola only with a facility
    // its record has room for, which step 2 checks).
    answer[protocol::kCapabilityOffset] = hasRfid_ ? protocol::kAllCapabilities : 0;
    return PutAnswer(context, answer, capacity, responseLength, response);
}

std::uint8_t FlipperBackend::SetUp(const BackendContext& context) {
    if (resync_) {
        return Resync(context);
    }
    if (setUp_) {
        return 0;
    }
    // The device starts a session when the port opens (its DTR): a banner, then the prompt.
    line_.ExpectUnasked();
    auto arrival = line_.Await(context, Deadline(context, 0, kBannerChars));
    if (arrival != ShellLine::Arrival::Prompt) {
        context.log.Note(line_.output().empty()
                             ? "no banner from the Flipper Zero; asking its shell for a prompt"
                             : "the Flipper Zero's banner did not end in a prompt; asking again");
        line_.SendInterrupt(context);
        arrival = line_.Await(context, Deadline(context, kStopMs));
        if (arrival != ShellLine::Arrival::Prompt) {
            const bool silent = line_.output().empty();
            const auto code = silent ? protocol::kResultNoAnswer : protocol::kResultUnparsable;
            context.log.Failure(code, silent ? "no banner and no prompt from the Flipper Zero (is "
                                               "qFlipper or another program holding the port?)"
                                             : "no prompt from the Flipper Zero's command line");
            return code;
        }
    }
    auto firmware = fz::FirmwareLine(line_.output());
    if (!firmware) {
        if (const auto failed = Command(context, "device_info", 0)) {
            return failed;
        }
        firmware = fz::FirmwareLine(line_.output());
    }
    firmware_ = firmware.value_or("");
    version_ = fz::VersionIn(firmware_);
    context.log.Note("Flipper Zero firmware: " + (firmware_.empty() ? "(not given)" : firmware_));
    setUp_ = true;
    return ProbeRfid(context);
}

std::uint8_t FlipperBackend::Resync(const BackendContext& context) {
    line_.ExpectUnasked();
    line_.SendInterrupt(context);
    if (line_.Await(context, Deadline(context, kStopMs)) != ShellLine::Arrival::Prompt) {
        context.log.Failure(protocol::kResultNoAnswer,
                            "the Flipper Zero's command line gives no prompt after Ctrl+C");
        return protocol::kResultNoAnswer;
    }
    resync_ = false;
    return 0;
}

std::uint8_t FlipperBackend::ProbeRfid(const BackendContext& context) {
    // Without arguments the command prints its usage and nothing else happens.
    if (const auto failed = Command(context, "rfid", 0)) {
        return failed;
    }
    const auto refusal = fz::RefusalIn(line_.output());
    const bool had = hasRfid_;
    if (refusal == fz::Refusal::UnknownCommand || refusal == fz::Refusal::PluginNotLoaded) {
        hasRfid_ = false;
        context.log.Note("the Flipper Zero has no rfid command: " +
                         FirstLineWith(line_.output(), refusal == fz::Refusal::UnknownCommand
                                                           ? "command"
                                                           : fz::kPluginNotLoaded13) +
                         " (from release 1.3 it is loaded from the SD card)");
    } else {
        // An open application hides whether the command is there; it is taken to be.
        hasRfid_ = refusal == fz::Refusal::ApplicationOpen ||
                   line_.output().find(fz::kUsage) != std::string::npos;
        if (!had && hasRfid_) {
            context.log.Note("the Flipper Zero's rfid command is there");
        }
    }
    return 0;
}

std::uint8_t FlipperBackend::Command(const BackendContext& context, std::string_view command,
                                     int deviceMs) {
    line_.SendCommand(context, command);
    const auto arrival = line_.Await(context, Deadline(context, deviceMs));
    if (arrival != ShellLine::Arrival::Prompt) {
        return Failed(context, arrival, command);
    }
    return 0;
}

std::uint8_t FlipperBackend::RunStoppable(const BackendContext& context, std::string_view command,
                                          int deviceMs,
                                          const std::function<bool(std::string_view)>& done,
                                          bool read) {
    line_.SendCommand(context, command);
    const auto arrival = line_.Await(context, Deadline(context, deviceMs), done, read);
    if (arrival == ShellLine::Arrival::Stopped) {
        context.log.Note("the read was stopped early: the program wants the line");
    }
    if (arrival == ShellLine::Arrival::EchoMismatch ||
        (arrival == ShellLine::Arrival::TimedOut && line_.output().empty())) {
        return Failed(context, arrival, command);
    }
    if (arrival != ShellLine::Arrival::Prompt) {
        if (const auto failed = Interrupt(context)) {
            return failed;
        }
    }
    return Refused(context);
}

std::uint8_t FlipperBackend::Interrupt(const BackendContext& context) {
    line_.SendInterrupt(context);
    const auto arrival = line_.Await(context, Deadline(context, kStopMs));
    if (arrival != ShellLine::Arrival::Prompt) {
        resync_ = true;
        const bool silent = line_.output().empty();
        const auto code = silent ? protocol::kResultNoAnswer : protocol::kResultUnparsable;
        context.log.Failure(code, "the Flipper Zero's command did not stop on Ctrl+C");
        return code;
    }
    return 0;
}

std::uint8_t FlipperBackend::Failed(const BackendContext& context, ShellLine::Arrival arrival,
                                    std::string_view command) {
    // Whatever the shell is doing now, it is asked for a prompt before the next command.
    resync_ = true;
    if (arrival == ShellLine::Arrival::EchoMismatch) {
        context.log.Failure(protocol::kResultUnparsable,
                            "the Flipper Zero's echo of " + Quoted(command) +
                                " is not what was sent: its command line cannot be trusted now");
        return protocol::kResultUnparsable;
    }
    if (line_.output().empty()) {
        context.log.Failure(protocol::kResultNoAnswer,
                            "no answer from the Flipper Zero to " + Quoted(command));
        return protocol::kResultNoAnswer;
    }
    context.log.Failure(protocol::kResultUnparsable,
                        "the Flipper Zero's answer to " + Quoted(command) + " broke off");
    return protocol::kResultUnparsable;
}

std::uint8_t FlipperBackend::Refused(const BackendContext& context) {
    const auto& plain = line_.output();
    switch (fz::RefusalIn(plain)) {
        case fz::Refusal::None:
            return 0;
        case fz::Refusal::ApplicationOpen:
            return Refuse(context,
                          {protocol::kNackResources, LURENTA232_REFUSAL_DEVICE_BUSY,
                           "an application is open on the Flipper Zero: " +
                               FirstLineWith(plain, "application") + " (close it on the device)"});
        case fz::Refusal::UnknownCommand:
        case fz::Refusal::PluginNotLoaded:
            hasRfid_ = false;
            context.log.Failure(protocol::kNackCommand,
                                "the Flipper Zero has no rfid command any more (its SD card?)");
            return protocol::kNackCommand;
    }
    return 0;
}

std::uint8_t FlipperBackend::Ready(const BackendContext& context) {
    if (const auto failed = SetUp(context)) {
        return failed;
    }
    // One "could not find command" may come from noise on the line, and an SD card may be put
    // back: the command is looked for again before the device is taken to lack it.
    if (!hasRfid_) {
        if (const auto failed = ProbeRfid(context)) {
            return failed;
        }
    }
    if (!hasRfid_) {
        context.log.Failure(protocol::kNackCommand,
                            "the Flipper Zero has no rfid command (from release 1.3 it is loaded "
                            "from the SD card: is the card in?)");
        return protocol::kNackCommand;
    }
    return 0;
}

std::uint8_t FlipperBackend::ReadWindow(const BackendContext& context, bool psk) {
    // The read runs until it has read a card; without one, until it is stopped.
    lastRecord_.reset();
    if (const auto failed = RunStoppable(context, psk ? fz::kReadPsk : fz::kReadAsk,
                                         psk ? kPskReadMs : kAskReadMs, {}, true)) {
        return failed;
    }
    lastRecord_ = fz::ReadRecord(fz::Lines(line_.output()));
    return 0;
}

std::string FlipperBackend::LastRecordText() const {
    return lastRecord_->protocol + " " + fz::HexText(lastRecord_->data);
}

std::uint8_t FlipperBackend::Read(const BackendContext& context, Family family,
                                  std::int32_t capacity, std::int32_t* responseLength,
                                  std::uint8_t* response) {
    if (const auto failed = ReadWindow(context, family == Family::Motorola)) {
        return failed;
    }
    if (!lastRecord_) {
        context.log.Failure(protocol::kNackNoCard, "no card on the Flipper Zero");
        return protocol::kNackNoCard;
    }
    const auto said = LastRecordText();
    const auto reading = fz::ReadingOf(*lastRecord_);
    if (!reading || transponder::FamilyOf(reading->format) != family) {
        context.log.Failure(
            protocol::kNackNoCard,
            "the card on the Flipper Zero reads as " + said +
                (reading ? ", a " + std::string(transponder::FormatName(reading->format)) + " card"
                         : ", a card this program does not issue"));
        return protocol::kNackNoCard;
    }
    context.log.Note("the Flipper Zero read " + said);
    return PutAnswer(context, protocol::ReadAnswerData(reading->format, reading->code), capacity,
                     responseLength, response);
}

// One ASK window reads EM-Marine and HID cards alike and names what it read, so a card of either
// costs one window whichever family is asked first; the PSK window reads Motorola. A card that
// one window reads is no card of the other's kind, so a card read that is not ours ends the read.
std::uint8_t FlipperBackend::ReadAny(const BackendContext& context,
                                     std::span<const std::uint8_t> data, std::int32_t capacity,
                                     std::int32_t* responseLength, std::uint8_t* response) {
    const auto order = protocol::ReadAnyOrder(data);
    if (!order) {
        context.log.Failure(protocol::kNackParameters, "the read of any card names no family");
        return protocol::kNackParameters;
    }
    if (const auto failed = Ready(context)) {
        return failed;
    }
    const bool pskFirst = order->front() == Family::Motorola;
    for (const bool psk : {pskFirst, !pskFirst}) {
        if (context.ReadStopped()) {
            break;
        }
        if (const auto failed = ReadWindow(context, psk)) {
            return failed;
        }
        if (!lastRecord_) {
            continue;
        }
        const auto said = LastRecordText();
        const auto reading = fz::ReadingOf(*lastRecord_);
        if (!reading) {
            context.log.Failure(protocol::kNackNoCard, "the card on the Flipper Zero reads as " +
                                                           said +
                                                           ", a card this program does not issue");
            return protocol::kNackNoCard;
        }
        context.log.Note("the Flipper Zero read " + said);
        return PutReadAny(context, transponder::FamilyOf(reading->format),
                          protocol::ReadAnswerData(reading->format, reading->code), capacity,
                          responseLength, response);
    }
    context.log.Failure(protocol::kNackNoCard, "no card on the Flipper Zero in either read window");
    return protocol::kNackNoCard;
}

namespace {

Refusal WriteRefusal(std::uint8_t reason, const std::string& why) {
    return {protocol::kNackParameters, reason, why + "; nothing was sent"};
}

}  // namespace

Refusal FlipperBackend::CheckFlag(std::uint8_t flag) {
    if ((flag & protocol::kFlagLock) != 0) {
        return WriteRefusal(
            LURENTA232_REFUSAL_LOCK,
            "the card flag asks for locked blocks; the Flipper Zero sets no lock bit");
    }
    if ((flag & protocol::kFlagHasPassword) != 0) {
        return WriteRefusal(LURENTA232_REFUSAL_PASSWORD,
                            "the card flag says the blank has a password; the Flipper Zero writes "
                            "without one, and a protected blank would take none of its blocks");
    }
    const auto chip = protocol::FlagChip(flag);
    if (!chip) {
        return WriteRefusal(LURENTA232_REFUSAL_NO_CHIP, "the card flag names no chip");
    }
    if (*chip != transponder::Chip::T5557 && *chip != transponder::Chip::T5551) {
        return WriteRefusal(LURENTA232_REFUSAL_CHIP,
                            "the Flipper Zero writes block 0 in the T5557 layout, which a " +
                                std::string(transponder::ChipName(*chip)) + " does not read");
    }
    return {};
}

Refusal FlipperBackend::CheckWrite(const protocol::WriteRequest& request) {
    if (auto refusal = CheckFlag(request.flag)) {
        return refusal;
    }
    if (!fz::RecordFor(request.format, request.code)) {
        // The program's Motorola facility: the low 2 bits of F2 and F3.
        const unsigned facility = (request.code.facility2 & 0x03U) << 8 | request.code.facility3;
        return WriteRefusal(LURENTA232_REFUSAL_CODE,
                            "facility " + std::to_string(facility) +
                                " does not fit the Flipper Zero's Indala26 record, which carries "
                                "Motorola facilities 0-" +
                                std::to_string(fz::kIndala26MaxFacility) + " only");
    }
    return {};
}

// The device's rules for what it writes are its own, whatever its release: they need no line.
Refusal FlipperBackend::Check(std::uint8_t command, std::span<const std::uint8_t> data) const {
    const auto step = protocol::WriteStepOf(command, data);
    if (!step) {
        return {};
    }
    return step->request ? CheckWrite(*step->request) : CheckFlag(step->flag);
}

// Write step 1 checks the flag, and that the device's rfid command answers, so that a device that
// is gone or busy fails the step before anything could reach a card.
std::uint8_t FlipperBackend::Prepare(const BackendContext& context,
                                     std::span<const std::uint8_t> data) {
    if (data.size() != 1) {
        return protocol::kNackParameters;
    }
    if (const auto refusal = CheckFlag(data[0])) {
        return Refuse(context, refusal);
    }
    // The rfid command without arguments prints its usage and does nothing; an application open
    // on the device, or the command gone with its SD card, refuses it here, before step 2 could
    // reach a card.
    if (const auto failed = Command(context, "rfid", 0)) {
        return failed;
    }
    if (const auto refused = Refused(context)) {
        return refused;
    }
    return protocol::kStatusWriteOk;
}

std::uint8_t FlipperBackend::Write(const BackendContext& context, Family family,
                                   std::span<const std::uint8_t> data) {
    const auto request = protocol::ParseWritePayload(family, data);
    if (!request) {
        return protocol::kNackParameters;
    }
    if (const auto refusal = CheckWrite(*request)) {
        return Refuse(context, refusal);
    }
    const auto record = fz::RecordFor(request->format, request->code);
    const auto command = fz::WriteCommand(*record);
    // The device writes, reads the card back and tries again until it has it; after five reads
    // of something else it says so and still goes on.
    if (const auto failed = RunStoppable(context, command, kWriteMs, [](std::string_view output) {
            return output.find(fz::kCannotBeWritten) != std::string_view::npos;
        })) {
        return failed;
    }
    const auto& output = line_.output();
    // Written! comes only once the device has read the same record back.
    if (output.find(fz::kWritten) != std::string::npos) {
        return protocol::kStatusWriteOk;
    }
    for (const auto message :
         {fz::kUnknownProtocol, fz::kDataLength, fz::kProtocolCannotBeWritten}) {
        if (output.find(message) != std::string::npos) {
            context.log.Failure(protocol::kNackParameters, "the Flipper Zero does not take " +
                                                               Quoted(command) + ": " +
                                                               FirstLineWith(output, message));
            return protocol::kNackParameters;
        }
    }
    if (output.find(fz::kCannotBeWritten) != std::string::npos) {
        context.log.Failure(protocol::kNackHardware,
                            "the Flipper Zero read back another card or other data five times: "
                            "this card cannot be written (read-only, locked, protected, or not a "
                            "T5577 or EM4305)");
        return protocol::kNackHardware;
    }
    if (output.find(fz::kWritingStopped) != std::string::npos) {
        context.log.Failure(protocol::kNackNoCard, "the Flipper Zero read nothing back in " +
                                                       std::to_string(kWriteMs) +
                                                       " ms: no card took the write");
        return protocol::kNackNoCard;
    }
    context.log.Failure(protocol::kResultUnparsable,
                        "the Flipper Zero's answer to " + Quoted(command) + " is not one it gives");
    return protocol::kResultUnparsable;
}

}  // namespace velmora::device
