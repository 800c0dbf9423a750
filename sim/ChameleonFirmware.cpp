#include "ChameleonFirmware.h"

#include <algorithm>
#include <string>

#include "ChameleonEm.h"
#include "ChameleonHid.h"
#include "ChameleonTiming.h"
#include "ChameleonWiegand.h"

namespace velmora::sim {
namespace {

namespace cu = protocol::chameleon;

// The firmware's LF search gives up after this long without a card.
constexpr std::chrono::microseconds kScanTimeout{500'000};
using chameleon::kAfterReset;
using chameleon::kAfterWrite;

// Block 0 as the clone commands write it: the T5557 layout of the family with the password bit.
constexpr std::uint32_t kCloneEmConfig = 0x00148050;
constexpr std::uint32_t kCloneHidConfig = 0x00107070;

// Each release's command table, in its order (fw/app_cmd.c, m_data_cmd_map, of the Ultra build
// at the release's tag; lurenta232/devices/CHAMELEON-ULTRA.md).
constexpr std::uint16_t kCommandsV200[] = {
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
    1014, 1015, 1016, 1017, 1018, 1019, 1020, 1023, 1024, 1025, 1026, 1027, 1028, 1029,
    1031, 1030, 1032, 1033, 1034, 1035, 1036, 1037, 2000, 2001, 2002, 2003, 2004, 2005,
    2006, 2007, 2008, 2009, 2010, 3000, 3001, 4000, 4001, 4004, 4005, 4006, 4007, 4008,
    4009, 4010, 4011, 4012, 4013, 4014, 4015, 4016, 4017, 4018, 5000, 5001};
constexpr std::uint16_t kCommandsV210[] = {
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014,
    1015, 1016, 1017, 1018, 1019, 1020, 1021, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1031,
    1030, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 2000, 2001, 2002, 2003, 2004, 2005, 2006,
    2014, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2015, 3000, 3001, 3002, 3003, 3004, 3005,
    4018, 4001, 4000, 4004, 4005, 4006, 4007, 4008, 4009, 4010, 4011, 4012, 4013, 4014, 4015,
    4016, 4017, 4019, 4020, 4021, 4022, 4023, 4024, 4025, 4026, 4027, 4028, 4029, 4030, 4031,
    4032, 4033, 4034, 4035, 4036, 4037, 5000, 5001, 5002, 5003, 5004, 5005};
constexpr std::uint16_t kCommandsV220[] = {
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015,
    1016, 1017, 1018, 1019, 1020, 1021, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1031, 1030, 1032,
    1033, 1034, 1035, 1036, 1037, 1039, 1040, 1038, 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2014,
    2007, 2008, 2009, 2010, 2011, 2012, 2013, 2015, 3000, 3001, 3006, 3002, 3003, 3004, 3005, 3010,
    3011, 3014, 3015, 3019, 3020, 3018, 3016, 3009, 2100, 2101, 2200, 2201, 3012, 3013, 3030, 3031,
    2020, 2017, 4018, 4001, 4000, 4004, 4005, 4006, 4007, 4008, 4009, 4040, 4041, 4010, 4011, 4012,
    4013, 4014, 4015, 4016, 4017, 4039, 4038, 4019, 4020, 4021, 4022, 4023, 4024, 4025, 4026, 4027,
    4028, 4029, 4030, 4031, 4032, 4033, 4034, 4035, 4036, 4037, 5000, 5001, 5002, 5003, 5008, 5009,
    5004, 5005, 5006, 5007, 5010, 5011, 5012, 5013, 6000, 6001, 6002, 6003, 6004, 6005, 6010, 2016};
static_assert(std::size(kCommandsV200) == 68 && std::size(kCommandsV210) == 102 &&
              std::size(kCommandsV220) == 144);

// The commands the emulation carries out; any other listed one answers NOT_IMPLEMENTED.
constexpr std::uint16_t kEmulated[] = {
    cu::kCmdGetAppVersion,       cu::kCmdChangeDeviceMode,   cu::kCmdGetDeviceMode,
    cu::kCmdGetGitVersion,       cu::kCmdGetDeviceModel,     cu::kCmdGetDeviceCapabilities,
    cu::kCmdEm410xScan,          cu::kCmdEm410xWriteToT55xx, cu::kCmdHidProxScan,
    cu::kCmdHidProxWriteToT55xx, cu::kCmdLfT55xxWrite};

// The firmware writes page 1 blocks 0..3, page 0 blocks 0..7.
constexpr int kLastBlockPage0 = 7;
constexpr int kLastBlockPage1 = 3;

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

void ChameleonFirmware::SetRelease(Release release) {
    std::lock_guard lock(mutex_);
    release_ = release;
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
    switch (release_) {
        case Release::V2_0_0:
            return {std::begin(kCommandsV200), std::end(kCommandsV200)};
        case Release::V2_1_0:
            return {std::begin(kCommandsV210), std::end(kCommandsV210)};
        case Release::V2_2_0:
            break;
    }
    return {std::begin(kCommandsV220), std::end(kCommandsV220)};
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
    if (std::find(std::begin(kEmulated), std::end(kEmulated), command) == std::end(kEmulated)) {
        return Frame(command, cu::kStatusNotImplemented);
    }
    switch (command) {
        case cu::kCmdGetAppVersion: {
            // 2.x, the release's own minor number, as its build takes them from its tag.
            const std::uint8_t minor = release_ == Release::V2_0_0   ? 0
                                       : release_ == Release::V2_1_0 ? 1
                                                                     : 2;
            const std::array<std::uint8_t, 2> version{2, minor};
            return Frame(command, cu::kStatusSuccess, version);
        }
        case cu::kCmdGetGitVersion: {
            // A build made at the release's tag names the tag.
            std::string text;
            for (const auto& [name, release] : kReleaseNames) {
                if (release == release_) {
                    text = name;
                }
            }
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
    // v2.0.0 has one EM decoder, for RF/64; later releases add RF/32 and RF/16, each naming the
    // card by its own tag type.
    const auto card = reader_.CardOnReader();
    const auto config = card ? card->Configuration() : std::nullopt;
    const bool decodable =
        config && config->modulation == transponder::Modulation::Manchester &&
        (config->dataRate == 64 ||
         (release_ != Release::V2_0_0 && (config->dataRate == 32 || config->dataRate == 16)));
    const auto code = decodable ? transponder::FindEmMarine(card->Answer()) : std::nullopt;
    if (!code) {
        airTime = kScanTimeout;
        return Frame(cu::kCmdEm410xScan, cu::kStatusTagNotFound);
    }
    airTime = chameleon::MeanScanTime(Family::EmMarine);
    const auto read = protocol::ReadAnswerData(Format::EmMarine, *code);
    std::array<std::uint8_t, cu::kEmIdSize> id{};
    std::copy_n(read.begin(), id.size(), id.begin());
    if (release_ == Release::V2_0_0) {
        return Frame(cu::kCmdEm410xScan, cu::kStatusLfTagOk, id);
    }
    const auto tag = config->dataRate == 16   ? cu::kTagEm410x16
                     : config->dataRate == 32 ? cu::kTagEm410x32
                                              : cu::kTagEm410x64;
    return Frame(cu::kCmdEm410xScan, cu::kStatusLfTagOk, cu::EmScanAnswer(tag, id));
}

std::vector<std::uint8_t> ChameleonFirmware::ScanHid(std::span<const std::uint8_t> data,
                                                     std::chrono::microseconds& airTime) {
    // The firmware reads the hint byte without looking at the length; a request without one is
    // the library's fault either way.
    const std::uint8_t hint = data.empty() ? cu::kHidAnyFormat : data[0];
    const auto card = reader_.CardOnReader();
    std::optional<cu::HidId> id;
    if (card) {
        const auto config = card->Configuration();
        const auto hid = transponder::FamilyConfig(Family::Hid);
        if (config && config->dataRate == hid.dataRate && config->modulation == hid.modulation) {
            if (const auto wiegand = transponder::FindWiegand(card->Answer())) {
                id = UnpackWiegand(*wiegand, hint);
            }
        }
    }
    if (!id) {
        // A card no layout (or not the hinted one) takes: the firmware listens on to its end.
        airTime = kScanTimeout;
        return Frame(cu::kCmdHidProxScan, cu::kStatusTagNotFound);
    }
    airTime = chameleon::MeanScanTime(Family::Hid);
    std::vector<std::uint8_t> answer(16, 0);
    const auto packed = cu::PackHidId(*id);
    std::copy(packed.begin(), packed.end(), answer.begin());
    return Frame(cu::kCmdHidProxScan, cu::kStatusLfTagOk, answer);
}

std::optional<std::vector<std::uint32_t>> ChameleonFirmware::CloneBlocks(const cu::Frame& request,
                                                                         std::size_t idSize) const {
    const std::span<const std::uint8_t> data(request.data);
    if (request.command == cu::kCmdEm410xWriteToT55xx) {
        const transponder::CardCode code{data[0], data[1], data[2],
                                         static_cast<std::uint16_t>((data[3] << 8) | data[4])};
        std::vector<std::uint32_t> blocks{kCloneEmConfig};
        const auto frame = FrameBlocks(Format::EmMarine, code);
        blocks.insert(blocks.end(), frame.begin(), frame.end());
        return blocks;
    }
    const auto id = cu::UnpackHidId(data.first(idSize));
    const bool known = FirmwareKnowsLayout(id->format, release_ == Release::V2_2_0);
    const auto wiegand = known ? PackWiegand(*id) : std::nullopt;
    if (known && !wiegand) {
        return std::nullopt;
    }
    // A layout the firmware's table lacks packs to nothing: block 0 and three empty blocks.
    std::vector<std::uint32_t> blocks{kCloneHidConfig};
    if (wiegand) {
        const auto frame = FrameBlocks(transponder::EncodeHidFrame(*wiegand));
        blocks.insert(blocks.end(), frame.begin(), frame.end());
    } else {
        blocks.resize(4, 0);
    }
    return blocks;
}

std::vector<std::uint8_t> ChameleonFirmware::Clone(const cu::Frame& request,
                                                   std::chrono::microseconds& airTime) {
    const bool em = request.command == cu::kCmdEm410xWriteToT55xx;
    const std::size_t idSize = em ? cu::kEmIdSize : cu::kHidIdSize;
    const std::span<const std::uint8_t> data(request.data);
    if (data.size() < idSize + 8 || (data.size() - idSize) % 4 != 0) {
        return Frame(request.command, cu::kStatusParameterError);
    }
    const auto blocks = CloneBlocks(request, idSize);
    if (!blocks) {
        // A layout the firmware writes but the emulation cannot: say so rather than pretend.
        return Frame(request.command, cu::kStatusNotImplemented);
    }

    const auto newKey = Big32(data.subspan(idSize, 4));
    // The field comes on and the firmware waits before its first command.
    airTime = chameleon::kFieldOnDelay;
    const auto send = [&](int block, std::uint32_t value, std::optional<std::uint32_t> key) {
        airTime += chameleon::WriteCommandTime(block, value, key) + kAfterWrite;
        reader_.WriteBlock(block, value, key);
    };
    // Page 1 is the factory's in the card model; its writes take their air time and change
    // nothing.
    const auto sendPage1 = [&](int block, std::uint32_t value, std::uint32_t key) {
        airTime += chameleon::WriteCommandTime(block, value, key) + kAfterWrite;
    };
    const auto reset = [&] { airTime += chameleon::ResetCommandTime() + kAfterReset; };
    // Every known key is moved to the new one; the firmware looks at nothing the card does.
    const auto moveKey = [&](std::uint32_t from) {
        send(Transponder::kPasswordBlock, newKey, from);
        send(Transponder::kPasswordBlock, newKey, from);
        reset();
    };
    for (std::size_t at = idSize + 4; at < data.size(); at += 4) {
        moveKey(Big32(data.subspan(at, 4)));
    }
    moveKey(newKey);
    if (release_ == Release::V2_0_0) {
        // Block 7 again, then the blocks with the key (data blocks on both pages), then once
        // more without it.
        send(Transponder::kPasswordBlock, newKey, newKey);
        send(Transponder::kPasswordBlock, newKey, newKey);
        for (std::size_t block = 0; block < blocks->size(); ++block) {
            send(static_cast<int>(block), (*blocks)[block], newKey);
            if (block > 0) {
                sendPage1(static_cast<int>(block), (*blocks)[block], newKey);
            }
        }
        for (std::size_t block = 0; block < blocks->size(); ++block) {
            send(static_cast<int>(block), (*blocks)[block], std::nullopt);
        }
    } else {
        for (std::size_t block = 0; block < blocks->size(); ++block) {
            send(static_cast<int>(block), (*blocks)[block], newKey);
            send(static_cast<int>(block), (*blocks)[block], std::nullopt);
        }
    }
    reset();
    return Frame(request.command, cu::kStatusLfTagOk);
}

std::vector<std::uint8_t> ChameleonFirmware::WriteBlock(std::span<const std::uint8_t> data,
                                                        std::chrono::microseconds& airTime) {
    // Block, word, password flag, password, page.
    if (data.size() < 11) {
        return Frame(cu::kCmdLfT55xxWrite, cu::kStatusParameterError);
    }
    const bool page1 = data[10] != 0;
    const int block = data[0];
    if (block > (page1 ? kLastBlockPage1 : kLastBlockPage0)) {
        return Frame(cu::kCmdLfT55xxWrite, cu::kStatusParameterError);
    }
    const auto word = Big32(data.subspan(1, 4));
    const bool withPassword = data[5] != 0;
    const auto password = Big32(data.subspan(6, 4));
    written_.push_back(block);
    // One write command, then a reset.
    airTime = chameleon::RawBlockWriteTime(block, word,
                                           withPassword ? std::optional(password) : std::nullopt);
    if (!page1) {
        // The card model has no page 1: a write there takes its time and changes nothing.
        reader_.WriteBlock(block, word, withPassword ? std::optional(password) : std::nullopt);
    }
    return Frame(cu::kCmdLfT55xxWrite, cu::kStatusLfTagOk);
}

}  // namespace velmora::sim
