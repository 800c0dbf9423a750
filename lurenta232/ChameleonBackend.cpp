#include "ChameleonBackend.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "CallerBuffer.h"
#include "ChameleonEm.h"
#include "ChameleonFrame.h"
#include "ChameleonHid.h"
#include "ChipConfig.h"
#include "Codes.h"
#include "Encodings.h"

namespace velmora::device {
namespace {

namespace cu = protocol::chameleon;
using transponder::Family;

// What the firmware spends on a command before it answers, beyond the line. Its LF search gives
// up after 500 ms without a card; a block write holds a 37 ms radio slot and waits 6 ms after it;
// a clone sends every write command twice, after two per password it tries
// (lurenta232/devices/CHAMELEON-ULTRA.md).
constexpr int kScanMs = 500;
constexpr int kWriteCommandMs = 43;
constexpr int kCloneMs = 16 * kWriteCommandMs;
// The longest answer (the capability list, up to 512 data bytes) takes about 8 of the native
// protocol's longest frames.
constexpr int kFramesPerAnswer = 8;

using ChameleonReader = ParserReader<cu::FrameParser>;
constexpr ChameleonReader::Broken kChameleonBroken[] = {
    {ChameleonReader::State::BadSof, "wrong start of frame", false},
    {ChameleonReader::State::BadLength, "impossible length", false},
    {ChameleonReader::State::BadHeadLrc, "bad LRC", true},
    {ChameleonReader::State::BadDataLrc, "bad LRC", true}};

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) {
        text += std::isprint(byte) != 0 ? static_cast<char>(byte) : '.';
    }
    return text;
}

bool Succeeded(std::uint16_t status) {
    return status == cu::kStatusLfTagOk || status == cu::kStatusSuccess;
}

// What a status of the device means to the program.
std::uint8_t ResultForStatus(std::uint16_t status) {
    switch (status) {
        case cu::kStatusInvalidCommand:
        case cu::kStatusNotImplemented:
            return protocol::kNackCommand;
        case cu::kStatusParameterError:
            return protocol::kNackParameters;
        case cu::kStatusTagNotFound:
        case cu::kStatusOtherTagNotFound:
        case cu::kStatusHidProxTagNotFound:
            return protocol::kNackNoCard;
        default:
            return protocol::kNackHardware;
    }
}

std::string StatusText(std::uint16_t status) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", status);
    return text.data();
}

}  // namespace

std::uint8_t ChameleonBackend::Exchange(const BackendContext& context, std::uint8_t command,
                                        std::span<const std::uint8_t> data, std::int32_t capacity,
                                        std::int32_t* responseLength, std::uint8_t* response) {
    if (command == protocol::kQueryCommand) {
        return Query(context, capacity, responseLength, response);
    }
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded) {
        context.log.Failure(protocol::kNackCommand, "command " + std::to_string(command) +
                                                        " has no meaning for a Chameleon Ultra");
        return protocol::kNackCommand;
    }
    if (!setUp_) {
        if (const auto failed = SetUp(context)) {
            return failed;
        }
    }
    const auto family = decoded->family;
    if ((Offered() & protocol::CapabilityBits(protocol::CommandsOf(family))) == 0) {
        return Refuse(context, {protocol::kNackCommand, LURENTA232_REFUSAL_FAMILY,
                                family == Family::Motorola
                                    ? "the Chameleon Ultra cannot read Motorola (PSK) cards"
                                    : "the device's firmware lists no commands for this family"});
    }
    switch (decoded->step) {
        case protocol::kReadOffset:
            return data.empty() ? Read(context, family, capacity, responseLength, response)
                                : protocol::kNackParameters;
        case protocol::kPrepareOffset:
            return Prepare(context, data);
        default:
            return Write(context, family, data);
    }
}

std::uint8_t ChameleonBackend::Query(const BackendContext& context, std::int32_t capacity,
                                     std::int32_t* responseLength, std::uint8_t* response) {
    setUp_ = false;
    if (const auto failed = SetUp(context)) {
        return failed;
    }
    std::array<std::uint8_t, protocol::kQueryAnswerLength> answer{};
    const char* name = lite_ ? kLiteModelName : kModelName;
    static_assert(sizeof kModelName - 1 <= protocol::kModelNameLength);
    std::memcpy(answer.data(), name, std::strlen(name));
    answer[protocol::kFirmwareOffset] = versionMajor_;
    answer[protocol::kFirmwareOffset + 1] = versionMinor_;
    answer[protocol::kCapabilityOffset] = Offered();
    return PutAnswer(context, answer, capacity, responseLength, response);
}

std::uint8_t ChameleonBackend::SetUp(const BackendContext& context) {
    Answer answer;
    if (const auto failed = Transact(context, cu::kCmdGetAppVersion, {}, answer, 0)) {
        return failed;
    }
    if (answer.status != cu::kStatusSuccess || answer.data.size() != 2) {
        context.log.Failure(protocol::kResultUnparsable,
                            "the device's version answer is not a Chameleon's");
        return protocol::kResultUnparsable;
    }
    versionMajor_ = answer.data[0];
    versionMinor_ = answer.data[1];
    std::string said =
        "Chameleon firmware " + std::to_string(versionMajor_) + "." + std::to_string(versionMinor_);
    if (const auto failed = Transact(context, cu::kCmdGetGitVersion, {}, answer, 0)) {
        return failed;
    }
    if (answer.status == cu::kStatusSuccess) {
        said += " (" + Printable(answer.data) + ")";
    }
    if (const auto failed = Transact(context, cu::kCmdGetDeviceModel, {}, answer, 0)) {
        return failed;
    }
    lite_ = answer.status == cu::kStatusSuccess && answer.data.size() == 1 && answer.data[0] == 1;
    if (const auto failed = Transact(context, cu::kCmdGetDeviceCapabilities, {}, answer, 0)) {
        return failed;
    }
    commands_.clear();
    if (answer.status == cu::kStatusSuccess) {
        for (std::size_t i = 0; i + 1 < answer.data.size(); i += 2) {
            commands_.push_back(
                static_cast<std::uint16_t>((answer.data[i] << 8) | answer.data[i + 1]));
        }
    } else {
        said += "; it answers no capability list (status " + StatusText(answer.status) +
                "), so no card command is used: update the firmware";
    }
    said += HasRawWrite() ? "; writes with its T5577 block write"
                          : "; no T5577 block write: writes with its clone commands";
    context.log.Note(said);

    canRead_ = false;
    if (ListedFamilies() != 0) {
        if (const auto failed = EnterReaderMode(context)) {
            // A device that failed to switch is asked again before the next card command.
            if (failed != protocol::kNackCommand) {
                return failed;
            }
            context.log.Note(
                "the device has no reader mode (a Lite?): it reads and writes no cards");
        } else {
            canRead_ = true;
        }
    }
    setUp_ = true;
    return 0;
}

std::uint8_t ChameleonBackend::EnterReaderMode(const BackendContext& context) {
    Answer answer;
    const std::array<std::uint8_t, 1> reader{cu::kModeReader};
    if (const auto failed = Transact(context, cu::kCmdChangeDeviceMode, reader, answer, 0)) {
        return failed;
    }
    if (!Succeeded(answer.status)) {
        const auto result = ResultForStatus(answer.status);
        context.log.Failure(
            result, "the device refused reader mode (status " + StatusText(answer.status) + ")");
        return result;
    }
    if (const auto failed = Transact(context, cu::kCmdGetDeviceMode, {}, answer, 0)) {
        return failed;
    }
    if (answer.data.size() != 1 || answer.data[0] != cu::kModeReader) {
        context.log.Failure(protocol::kNackHardware, "the device did not go to reader mode");
        return protocol::kNackHardware;
    }
    return 0;
}

bool ChameleonBackend::Has(std::uint16_t command) const {
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

bool ChameleonBackend::HasRawWrite() const {
    return Has(cu::kCmdLfT55xxWrite);
}

std::uint8_t ChameleonBackend::Offered() const {
    return canRead_ ? ListedFamilies() : 0;
}

std::uint8_t ChameleonBackend::ListedFamilies() const {
    std::uint8_t bits = 0;
    if (Has(cu::kCmdEm410xScan) && (HasRawWrite() || Has(cu::kCmdEm410xWriteToT55xx))) {
        bits |= protocol::kCapabilityEmMarine;
    }
    if (Has(cu::kCmdHidProxScan) && (HasRawWrite() || Has(cu::kCmdHidProxWriteToT55xx))) {
        bits |= protocol::kCapabilityHid;
    }
    return bits;
}

std::uint8_t ChameleonBackend::Read(const BackendContext& context, Family family,
                                    std::int32_t capacity, std::int32_t* responseLength,
                                    std::uint8_t* response) {
    std::vector<std::uint8_t> answer;
    const auto failed =
        family == Family::EmMarine ? ReadEm(context, answer) : ReadHid(context, answer);
    if (failed) {
        return failed;
    }
    return PutAnswer(context, answer, capacity, responseLength, response);
}

std::uint8_t ChameleonBackend::ReadEm(const BackendContext& context,
                                      std::vector<std::uint8_t>& out) {
    Answer answer;
    if (const auto failed = CardCommand(context, cu::kCmdEm410xScan, {}, answer, kScanMs)) {
        return failed;
    }
    if (answer.status != cu::kStatusLfTagOk) {
        const auto result = ResultForStatus(answer.status);
        context.log.Failure(result,
                            result == protocol::kNackNoCard
                                ? "no EM-Marine card on the device"
                                : "the EM scan failed (status " + StatusText(answer.status) + ")");
        return result;
    }
    const auto scan = cu::ReadEmScan(answer.data);
    if (!scan.id) {
        context.log.Failure(protocol::kNackNoCard,
                            "an EM card of a kind this program does not issue: " + scan.what);
        return protocol::kNackNoCard;
    }
    const auto& id = *scan.id;
    out.assign(id.begin(), id.end());
    return 0;
}

std::uint8_t ChameleonBackend::ReadHid(const BackendContext& context,
                                       std::vector<std::uint8_t>& out) {
    Answer answer;
    std::optional<cu::HidId> id;
    // Without a hint the scan may settle on another 37-bit layout than the one this program
    // writes; the facility and number come out right only when the hint names it.
    for (const std::uint8_t hint : {cu::kHidAnyFormat, cu::kHidH10304}) {
        const std::array<std::uint8_t, 1> data{hint};
        if (const auto failed = CardCommand(context, cu::kCmdHidProxScan, data, answer, kScanMs)) {
            return failed;
        }
        if (answer.status != cu::kStatusLfTagOk) {
            const auto result = ResultForStatus(answer.status);
            context.log.Failure(
                result, result == protocol::kNackNoCard
                            ? "no HID card on the device"
                            : "the HID scan failed (status " + StatusText(answer.status) + ")");
            return result;
        }
        id = cu::UnpackHidId(answer.data);
        if (!id || !cu::Is37BitLayout(id->format) || id->format == cu::kHidH10304) {
            break;
        }
    }
    const auto card = id ? cu::CardFromHidId(*id) : std::nullopt;
    if (!card) {
        context.log.Failure(protocol::kNackNoCard,
                            "an HID card of a layout this program does not issue (format " +
                                std::to_string(id ? id->format : 0) + ")");
        return protocol::kNackNoCard;
    }
    out = protocol::ReadAnswerData(card->format, card->code);
    return 0;
}

// What the device cannot carry out is refused before anything reaches a card.
Refusal ChameleonBackend::CheckFlag(std::uint8_t flag) const {
    const auto refuse = [](std::uint8_t reason, const std::string& why) {
        return Refusal{protocol::kNackParameters, reason, why + "; nothing was written"};
    };
    if ((flag & protocol::kFlagLock) != 0) {
        return refuse(LURENTA232_REFUSAL_LOCK,
                      "the card flag asks for locked blocks; neither the Chameleon's block write "
                      "nor its clone commands can set a lock bit");
    }
    const auto chip = protocol::FlagChip(flag);
    if (!chip) {
        return refuse(LURENTA232_REFUSAL_NO_CHIP, "the card flag names no chip");
    }
    if (HasRawWrite()) {
        return {};
    }
    if ((flag & protocol::kFlagHasPassword) == 0) {
        return refuse(LURENTA232_REFUSAL_PASSWORD_ONLY,
                      "this firmware has no T5577 block write, and its clone command always "
                      "leaves the card in password mode, which the card flag does not ask for "
                      "(set the blank's password to write with [Reader] Password, or update the "
                      "firmware)");
    }
    if (*chip != transponder::Chip::T5557 && *chip != transponder::Chip::T5551) {
        return refuse(LURENTA232_REFUSAL_CHIP,
                      "the clone command writes block 0 in the T5557 layout, which a " +
                          std::string(transponder::ChipName(*chip)) + " does not read");
    }
    return {};
}

// Only what the line has learnt of the device counts: before its set-up nothing is known.
Refusal ChameleonBackend::Check(std::uint8_t command, std::span<const std::uint8_t> data) const {
    const auto decoded = protocol::DecodeCommand(command);
    if (!decoded || !setUp_) {
        return {};
    }
    if ((Offered() & protocol::CapabilityBits(protocol::CommandsOf(decoded->family))) == 0) {
        return {protocol::kNackCommand, LURENTA232_REFUSAL_FAMILY,
                "the device does not offer this family"};
    }
    const auto step = protocol::WriteStepOf(command, data);
    return step ? CheckFlag(step->flag) : Refusal{};
}

// Write step 1 only checks what the flag asks and that the device is there and reading, so that
// a device that is gone fails the step before anything could reach a card.
std::uint8_t ChameleonBackend::Prepare(const BackendContext& context,
                                       std::span<const std::uint8_t> data) {
    if (data.size() != 1) {
        return protocol::kNackParameters;
    }
    if (const auto refusal = CheckFlag(data[0])) {
        return Refuse(context, refusal);
    }
    Answer answer;
    if (const auto failed = Transact(context, cu::kCmdGetDeviceMode, {}, answer, 0)) {
        return failed;
    }
    if (answer.data.size() != 1 || answer.data[0] != cu::kModeReader) {
        if (const auto failed = EnterReaderMode(context)) {
            return failed;
        }
    }
    return protocol::kStatusWriteOk;
}

std::uint8_t ChameleonBackend::Write(const BackendContext& context, Family family,
                                     std::span<const std::uint8_t> data) {
    const auto request = protocol::ParseWritePayload(family, data);
    if (!request) {
        return protocol::kNackParameters;
    }
    if (const auto refusal = CheckFlag(request->flag)) {
        return Refuse(context, refusal);
    }
    return HasRawWrite() ? WriteBlocks(context, *request) : Clone(context, *request);
}

std::uint8_t ChameleonBackend::WriteBlocks(const BackendContext& context,
                                           const protocol::WriteRequest& request) {
    const bool withPassword = (request.flag & protocol::kFlagHasPassword) != 0;
    const auto plan = protocol::PlanBlocks(request, withPassword);
    if (!plan) {
        context.log.Failure(protocol::kNackParameters,
                            "the flag's chip has no word for this family");
        return protocol::kNackParameters;
    }
    for (const auto& [block, word] : *plan) {
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(block)};
        PutBig32(payload, word);
        payload.push_back(withPassword ? 1 : 0);
        PutBig32(payload, withPassword ? password_ : 0);
        payload.push_back(0);  // page 0
        Answer answer;
        const HiddenBytes password{cu::kHeadSize + 6, withPassword ? 4u : 0u};
        if (const auto failed = CardCommand(context, cu::kCmdLfT55xxWrite, payload, answer,
                                            kWriteCommandMs, password)) {
            return failed;
        }
        if (!Succeeded(answer.status)) {
            const auto result = ResultForStatus(answer.status);
            context.log.Failure(result, "the device refused block " + std::to_string(block) +
                                            " (status " + StatusText(answer.status) + ")");
            return result;
        }
    }
    return protocol::kStatusWriteOk;
}

// The clone command with [Reader] Password both as the card's new key and as the one it tries
// first; it reports success whatever the card did, so only the read-back proves the write.
std::uint8_t ChameleonBackend::Clone(const BackendContext& context,
                                     const protocol::WriteRequest& request) {
    std::vector<std::uint8_t> payload;
    std::uint16_t command = cu::kCmdEm410xWriteToT55xx;
    if (request.format == transponder::Format::EmMarine) {
        payload = protocol::ReadAnswerData(request.format, request.code);
    } else {
        const auto id = cu::HidIdFor(request.format, request.code);
        const auto bytes = cu::PackHidId(*id);
        payload.assign(bytes.begin(), bytes.end());
        command = cu::kCmdHidProxWriteToT55xx;
    }
    const HiddenBytes keys{cu::kHeadSize + payload.size(), 8};
    PutBig32(payload, password_);
    PutBig32(payload, password_);
    Answer answer;
    if (const auto failed = CardCommand(context, command, payload, answer, kCloneMs, keys)) {
        return failed;
    }
    if (!Succeeded(answer.status)) {
        const auto result = ResultForStatus(answer.status);
        context.log.Failure(
            result, "the device refused the clone (status " + StatusText(answer.status) + ")");
        return result;
    }
    context.log.Note(
        "cloned with the device's own command: the card is in password mode with [Reader] "
        "Password; the device does not check what the card took");
    return protocol::kStatusWriteOk;
}

std::uint8_t ChameleonBackend::CardCommand(const BackendContext& context, std::uint16_t command,
                                           std::span<const std::uint8_t> data, Answer& answer,
                                           int deviceMs, HiddenBytes hidden) {
    if (const auto failed = Transact(context, command, data, answer, deviceMs, hidden)) {
        return failed;
    }
    if (answer.status != cu::kStatusDeviceModeError) {
        return 0;
    }
    // Its button or an app can put the device back into emulator mode between two exchanges.
    context.log.Note("the device was in emulator mode; switching it to reader mode");
    if (const auto failed = EnterReaderMode(context)) {
        return failed;
    }
    if (const auto failed = Transact(context, command, data, answer, deviceMs, hidden)) {
        return failed;
    }
    if (answer.status == cu::kStatusDeviceModeError) {
        context.log.Failure(protocol::kNackHardware, "the device stays in emulator mode");
        return protocol::kNackHardware;
    }
    return 0;
}

std::uint8_t ChameleonBackend::Transact(const BackendContext& context, std::uint16_t command,
                                        std::span<const std::uint8_t> data, Answer& answer,
                                        int deviceMs, HiddenBytes hidden) {
    line_.Send(context, cu::EncodeRequest(command, data), hidden);
    const auto deadline =
        AnswerDeadline::Start(context.timing, deviceMs, kFramesPerAnswer * context.timing.frameMs);
    ChameleonReader reader(kChameleonBroken, cu::kMaxDataNewest);
    if (const auto failed = FailureOf(context, line_.Await(context, reader, deadline), reader,
                                      "no answer from the Chameleon")) {
        return failed;
    }
    const auto& frame = reader.parser().frame();
    if (frame.command != command) {
        line_.Abandon(0);
        context.log.Failure(protocol::kResultUnparsable,
                            "answer for command " + std::to_string(frame.command) + " instead of " +
                                std::to_string(command));
        return protocol::kResultUnparsable;
    }
    answer.status = frame.status;
    answer.data = frame.data;
    return 0;
}

}  // namespace velmora::device
