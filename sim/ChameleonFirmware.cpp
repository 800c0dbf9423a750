#include "ChameleonFirmware.h"

#include <algorithm>
#include <string>

#include "ChameleonHid.h"

namespace velmora::sim {
namespace {

namespace cu = protocol::chameleon;

// The firmware's LF search gives up after this long without a card.
constexpr std::chrono::microseconds kScanTimeout{500'000};
// After each T5577 command the firmware waits 6 ms (a write) or 1 ms (the closing reset).
constexpr std::chrono::microseconds kAfterWrite{6'000};
constexpr std::chrono::microseconds kAfterReset{1'000};

// Block 0 as the clone commands write it: the T5557 layout of the family with the password bit.
constexpr std::uint32_t kCloneEmConfig = 0x00148050;
constexpr std::uint32_t kCloneHidConfig = 0x00107070;

constexpr std::uint8_t kTagTypeEm410x = 100;

std::uint32_t Big32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::vector<std::uint8_t> Frame(std::uint16_t command, std::uint16_t status,
                                std::span<const std::uint8_t> data = {}) {
    return cu::Encode(command, status, data);
}

bool IsCardCommand(std::uint16_t command) {
    return command >= 3000 && command < 4000;
}

}  // namespace

void ChameleonFirmware::SetGeneration(Generation generation) {
    std::lock_guard lock(mutex_);
    generation_ = generation;
}

void ChameleonFirmware::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

bool ChameleonFirmware::InReaderMode() const {
    std::lock_guard lock(mutex_);
    return readerMode_;
}

std::vector<std::uint16_t> ChameleonFirmware::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<int> ChameleonFirmware::WrittenBlocks() const {
    std::lock_guard lock(mutex_);
    return written_;
}

Reply ChameleonFirmware::Handle(const cu::Frame& request) {
    std::lock_guard lock(mutex_);
    commands_.push_back(request.command);
    Reply reply;
    if (fault_ == Fault::Emulator && IsCardCommand(request.command)) {
        fault_ = Fault::None;
        readerMode_ = false;
    }
    reply.bytes = Answer(request, reply.airTime);
    switch (fault_) {
        case Fault::Silence:
            reply.bytes.clear();
            break;
        case Fault::BadSof:
            reply.bytes[0] = 0x12;
            break;
        case Fault::BadLrc:
            reply.bytes.back() ^= 0x5A;
            break;
        case Fault::OtherCommand:
            reply.bytes =
                Frame(static_cast<std::uint16_t>(request.command + 1), cu::kStatusSuccess);
            break;
        case Fault::Unplug:
            fault_ = Fault::None;
            reply.bytes.resize(reply.bytes.size() / 2);
            reply.hangUp = true;
            break;
        default:
            break;
    }
    return reply;
}

std::vector<std::uint16_t> ChameleonFirmware::CommandList() const {
    std::vector<std::uint16_t> list{
        cu::kCmdGetAppVersion,      cu::kCmdChangeDeviceMode, cu::kCmdGetDeviceMode,
        cu::kCmdGetGitVersion,      cu::kCmdGetDeviceModel,   cu::kCmdEm410xScan,
        cu::kCmdEm410xWriteToT55xx, cu::kCmdHidProxScan,      cu::kCmdHidProxWriteToT55xx};
    if (generation_ != Generation::NoList) {
        list.push_back(cu::kCmdGetDeviceCapabilities);
    }
    if (generation_ == Generation::Newest) {
        list.push_back(cu::kCmdLfT55xxWrite);
    }
    return list;
}

std::vector<std::uint8_t> ChameleonFirmware::Answer(const cu::Frame& request,
                                                    std::chrono::microseconds& airTime) {
    const auto command = request.command;
    const std::span<const std::uint8_t> data(request.data);
    const auto list = CommandList();
    if (std::find(list.begin(), list.end(), command) == list.end() ||
        (fault_ == Fault::LacksCommand && IsCardCommand(command))) {
        return Frame(command, cu::kStatusInvalidCommand);
    }
    if (IsCardCommand(command) && !readerMode_) {
        return Frame(command, cu::kStatusDeviceModeError);
    }
    switch (command) {
        case cu::kCmdGetAppVersion: {
            const std::uint8_t minor = generation_ == Generation::Newest ? 1 : 0;
            const std::array<std::uint8_t, 2> version{2, minor};
            return Frame(command, cu::kStatusSuccess, version);
        }
        case cu::kCmdGetGitVersion: {
            const std::string text = generation_ == Generation::Newest ? "velmora-sim newest"
                                     : generation_ == Generation::CloneOnly
                                         ? "velmora-sim clone-only"
                                         : "velmora-sim no-list";
            return Frame(command, cu::kStatusSuccess,
                         std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        case cu::kCmdGetDeviceModel: {
            const std::array<std::uint8_t, 1> ultra{0};
            return Frame(command, cu::kStatusSuccess, ultra);
        }
        case cu::kCmdGetDeviceCapabilities: {
            std::vector<std::uint8_t> bytes;
            for (const auto listed : list) {
                bytes.push_back(static_cast<std::uint8_t>(listed >> 8));
                bytes.push_back(static_cast<std::uint8_t>(listed));
            }
            return Frame(command, cu::kStatusSuccess, bytes);
        }
        case cu::kCmdChangeDeviceMode:
            if (data.size() != 1 || data[0] > cu::kModeReader) {
                return Frame(command, cu::kStatusParameterError);
            }
            readerMode_ = data[0] == cu::kModeReader && fault_ != Fault::NoReaderMode;
            return Frame(command, cu::kStatusSuccess);
        case cu::kCmdGetDeviceMode: {
            const std::array<std::uint8_t, 1> mode{readerMode_ ? cu::kModeReader
                                                               : cu::kModeEmulator};
            return Frame(command, cu::kStatusSuccess, mode);
        }
        case cu::kCmdEm410xScan:
            return ScanEm(airTime);
        case cu::kCmdHidProxScan:
            return ScanHid(data, airTime);
        case cu::kCmdEm410xWriteToT55xx:
        case cu::kCmdHidProxWriteToT55xx:
            return Clone(request, airTime);
        default:
            return WriteBlock(data, airTime);
    }
}

std::vector<std::uint8_t> ChameleonFirmware::ScanEm(std::chrono::microseconds& airTime) {
    const auto card = reader_.CardOnReader();
    const auto read = ReadCode(card ? &*card : nullptr, Family::EmMarine);
    if (read.status != kStatusReadOk) {
        airTime = kScanTimeout;
        return Frame(cu::kCmdEm410xScan, cu::kStatusTagNotFound);
    }
    airTime = ReadListenTime(Family::EmMarine);
    std::vector<std::uint8_t> answer;
    if (generation_ == Generation::Newest) {
        answer = {0, kTagTypeEm410x};
    }
    answer.insert(answer.end(), read.data.begin(), read.data.end());
    return Frame(cu::kCmdEm410xScan, cu::kStatusLfTagOk, answer);
}

std::vector<std::uint8_t> ChameleonFirmware::ScanHid(std::span<const std::uint8_t> data,
                                                     std::chrono::microseconds& airTime) {
    if (data.size() != 1) {
        return Frame(cu::kCmdHidProxScan, cu::kStatusParameterError);
    }
    const auto card = reader_.CardOnReader();
    const auto read = ReadCode(card ? &*card : nullptr, Family::Hid);
    const auto format = read.data.empty() ? std::nullopt : HidFormatForLength(read.data[0]);
    if (read.status != kStatusReadOk || !format) {
        airTime = kScanTimeout;
        return Frame(cu::kCmdHidProxScan, cu::kStatusTagNotFound);
    }
    airTime = ReadListenTime(Family::Hid);
    const CardCode code{read.data[1], read.data[2], read.data[3],
                        static_cast<std::uint16_t>((read.data[4] << 8) | read.data[5])};
    auto id = *cu::HidIdFor(*format, code);
    // Without the hint a 37-bit frame is taken as the first 37-bit layout whose parities it
    // passes: one 35-bit number, so the facility reads as part of it.
    if (*format == Format::Hid37 && data[0] != cu::kHidH10304) {
        id = {cu::kHidH10302, 0, (std::uint64_t{id.facility} << 19) | id.number};
    }
    std::vector<std::uint8_t> answer(16, 0);
    const auto packed = cu::PackHidId(id);
    std::copy(packed.begin(), packed.end(), answer.begin());
    return Frame(cu::kCmdHidProxScan, cu::kStatusLfTagOk, answer);
}

std::vector<std::uint8_t> ChameleonFirmware::Clone(const cu::Frame& request,
                                                   std::chrono::microseconds& airTime) {
    const bool em = request.command == cu::kCmdEm410xWriteToT55xx;
    const std::size_t idSize = em ? 5 : cu::kHidIdSize;
    const std::span<const std::uint8_t> data(request.data);
    if (data.size() < idSize + 8 || (data.size() - idSize) % 4 != 0) {
        return Frame(request.command, cu::kStatusParameterError);
    }
    std::optional<transponder::CardReading> card;
    if (em) {
        card = transponder::CardReading{
            Format::EmMarine,
            {data[0], data[1], data[2], static_cast<std::uint16_t>((data[3] << 8) | data[4])}};
    } else if (const auto id = cu::UnpackHidId(data)) {
        card = cu::CardFromHidId(*id);
    }
    if (!card) {
        return Frame(request.command, cu::kStatusParameterError);
    }
    std::vector<std::uint32_t> blocks{em ? kCloneEmConfig : kCloneHidConfig};
    const auto frame = FrameBlocks(card->format, card->code);
    blocks.insert(blocks.end(), frame.begin(), frame.end());

    const auto newKey = Big32(data.subspan(idSize, 4));
    airTime = std::chrono::microseconds{0};
    const auto send = [&](int block, std::uint32_t value, std::optional<std::uint32_t> key) {
        airTime +=
            BlockWriteTime(block, value, false, key.has_value(), key.value_or(0)) + kAfterWrite;
        reader_.WriteBlock(block, value, key);
    };
    // Every known key is moved to the new one, then the blocks go out with the new key and once
    // more without; the firmware looks at nothing the card does.
    for (std::size_t at = idSize + 4; at < data.size(); at += 4) {
        const auto oldKey = Big32(data.subspan(at, 4));
        send(Transponder::kPasswordBlock, newKey, oldKey);
        send(Transponder::kPasswordBlock, newKey, oldKey);
    }
    send(Transponder::kPasswordBlock, newKey, newKey);
    send(Transponder::kPasswordBlock, newKey, newKey);
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        send(static_cast<int>(block), blocks[block], newKey);
        send(static_cast<int>(block), blocks[block], std::nullopt);
    }
    airTime += kAfterReset;
    return Frame(request.command, cu::kStatusLfTagOk);
}

std::vector<std::uint8_t> ChameleonFirmware::WriteBlock(std::span<const std::uint8_t> data,
                                                        std::chrono::microseconds& airTime) {
    // Block, word, password flag, password, page; the card model has no page 1.
    if (data.size() < 11 || data[0] > 7 || data[10] != 0) {
        return Frame(cu::kCmdLfT55xxWrite, cu::kStatusParameterError);
    }
    const int block = data[0];
    const auto word = Big32(data.subspan(1, 4));
    const bool withPassword = data[5] != 0;
    const auto password = Big32(data.subspan(6, 4));
    written_.push_back(block);
    airTime = BlockWriteTime(block, word, false, withPassword, password) + kAfterWrite;
    reader_.WriteBlock(block, word, withPassword ? std::optional(password) : std::nullopt);
    return Frame(cu::kCmdLfT55xxWrite, cu::kStatusLfTagOk);
}

}  // namespace velmora::sim
