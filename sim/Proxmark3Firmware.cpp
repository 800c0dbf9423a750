#include "Proxmark3Firmware.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "ChipConfig.h"
#include "Modulator.h"

namespace velmora::sim {
namespace {

namespace pm3 = protocol::pm3;

using proxmark3::Downlink;
using proxmark3::kAntennaSettling;
using proxmark3::T55xxCommand;
using transponder::Chip;

// The acquisitions use the sample memory up to a 4-byte boundary.
constexpr std::uint32_t kMaxTrace = Proxmark3Firmware::kBigBufSize & ~3U;

// An acquisition waiting for its trigger level gives up looking for it here and waits for the
// host instead: 2 s of antenna samples.
constexpr std::size_t kTriggerWindow = 250'000;

// FPGA images, numbered as the firmware numbers them.
constexpr int kImageLf = 1;
constexpr int kImageMax = 4;
// The extension the firmware asks for before it loads an FPGA image.
constexpr std::uint16_t kImageLoadMs = 1500;

// Samples the firmware's T55xx block read and EM4x05 word read take.
constexpr std::uint32_t kT55xxReadSamples = 12'000;
constexpr std::uint32_t kEm4xReadSamples = 6'000;
constexpr std::uint32_t kReadCancelAfter = 1'000;

// The identity of the emulated board: AT91SAM7S512 revision A, 512 KB of flash, about 61 % of it
// taken by a generic build.
constexpr std::uint32_t kChipId = 0x270B0A40;
constexpr std::uint32_t kFlashSize = 512 * 1024;
constexpr std::uint32_t kSectionSize = 318'000;
// The firmware's own source hash (tools/mkversion.sh over armsrc and common_arm) at the commit
// the emulation follows, so that a client built from that commit finds its own firmware.
constexpr char kArmSourceHash[] = "3fa85175c";
constexpr char kEmulatedRevision[] = "Iceman/master/1c8c3b78";
// The four FPGA images of a generic build with their part and date.
constexpr const char* kFpgaImages[] = {"fpga_pm3_hf.ncd", "fpga_pm3_lf.ncd", "fpga_pm3_felica.ncd",
                                       "fpga_pm3_hf_15.ncd"};
constexpr char kFpgaPart[] = "2s30vq100";
constexpr char kFpgaDate[] = "04-06-2025 22:03:56";

// Colours of the firmware's text, as its host shows them.
constexpr char kYellow[] = "\x1b[33m";
constexpr char kGreen[] = "\x1b[32m";
constexpr char kCyan[] = "\x1b[36m";
constexpr char kPlain[] = "\x1b[0m";

// Hitag reader functions (the first byte of the request), as the firmware numbers them.
constexpr std::uint8_t kHitag1First = 4;
constexpr std::uint8_t kHitag1Last = 5;
constexpr std::uint8_t kHitag2UidOnly = 10;
constexpr std::uint8_t kHitag2Last = 10;
// What the firmware's Hitag tag images hold: Hitag 2 (12 blocks of 4 bytes, 48 sent),
// Hitag 1 (256 bytes sent), Hitag S (64 pages of 4 bytes), Hitag µ (a 6-byte UID).
constexpr std::size_t kHitag2Sent = 48;
constexpr std::size_t kHitag1Sent = 256;
constexpr std::size_t kHitagSPages = 64 * 4;
constexpr std::size_t kHitagMuUid = 6;
// The Hitag µ selection's reason when the UID request gets no answer.
constexpr std::int8_t kHitagMuNoUid = -2;
// The EM4x50 read answers all 34 words of its image.
constexpr std::size_t kEm4x50Words = 34 * 4;

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Little32(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The command's data as the firmware sees it: its buffer is cleared before each frame, so bytes
// the frame does not carry read as zero.
Bytes Padded(std::span<const std::uint8_t> data, std::size_t size) {
    Bytes bytes(std::max(size, data.size()), 0);
    std::copy(data.begin(), data.end(), bytes.begin());
    return bytes;
}

Bytes AnswerFrame(std::uint16_t command, std::int8_t status,
                  std::span<const std::uint8_t> data = {}) {
    return pm3::EncodeAnswer(command, status, pm3::kReasonUnknown, data);
}

void Append(Bytes& out, const Bytes& frame) {
    out.insert(out.end(), frame.begin(), frame.end());
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[pm3::kMaxDebugText + 1];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// What the firmware prints for a command it does not have (its text has the doubled colon).
Bytes UnknownCommand(std::uint16_t command) {
    return pm3::EncodeDebugText(Format("unknown command:: 0x%04x", command));
}

// The host prints the version text as a format string, so it must not hold a percent sign.
std::string WithoutPercent(std::string text) {
    std::erase(text, '%');
    return text;
}

std::string CompilerLine() {
#if defined(__clang__)
    return WithoutPercent("  Compiler... Clang/LLVM " __VERSION__ "\n");
#else
    return WithoutPercent("  Compiler... GCC " __VERSION__ "\n");
#endif
}

// Page 1 of a T5557/T5577 as it leaves the factory: block 0 mirrors the configuration, blocks 1
// and 2 hold the traceability data (allocation class E0, manufacturer 15, then a lot and wafer
// number of the emulation's choosing), block 3 the analogue front-end option, cleared. The other
// chips of the model have no page 1.
constexpr std::uint32_t kTraceability1 = 0xE0150A48;
constexpr std::uint32_t kTraceability2 = 0x2D782308;
constexpr int kPage1Blocks = 4;
// The block number of a read without an address (regular read).
constexpr int kRegularRead = 0xFF;

std::optional<std::uint32_t> Page1Block(const Transponder& card, int block) {
    if (card.BaseChip() != Chip::T5557 || block >= kPage1Blocks) {
        return std::nullopt;
    }
    switch (block) {
        case 0:
            return card.Block(0);
        case 1:
            return kTraceability1;
        case 2:
            return kTraceability2;
        default:
            return 0U;
    }
}

// What a T55xx card sends after a direct-access read of `block`: that block over and over, in
// the card's own modulation and rate. A page the chip lacks, or a card in password mode given a
// read without its password, leaves the card in its regular-read answer.
std::optional<Transponder> AnsweringBlock(const std::optional<Transponder>& card, int block,
                                          bool page1, std::optional<std::uint32_t> password) {
    if (!card) {
        return card;
    }
    auto config = card->Configuration();
    if (!config ||
        (card->InPasswordMode() && password != card->Block(Transponder::kPasswordBlock))) {
        return card;
    }
    Transponder::Blocks blocks{};
    if (block == kRegularRead) {
        // Without an address page 0 answers as always, and page 1 sends its traceability data.
        if (!page1 || !Page1Block(*card, 1)) {
            return card;
        }
        config->maxBlock = 2;
        blocks[1] = *Page1Block(*card, 1);
        blocks[2] = *Page1Block(*card, 2);
    } else {
        const auto page1Word = page1 ? Page1Block(*card, block) : std::nullopt;
        if (page1 && !page1Word) {
            return card;
        }
        config->maxBlock = 1;
        blocks[1] = page1Word.value_or(card->Block(block));
    }
    config->passwordMode = false;
    const auto word = transponder::PackConfig(card->BaseChip(), *config);
    if (!word) {
        return card;
    }
    blocks[0] = *word;
    return Transponder(card->BaseChip(), blocks);
}

// The EM4100 frame of a 40-bit id as the firmware's EM clone builds it: nine 1s, ten rows of four
// id bits (most significant first) each with its even parity, four column parities, a 0.
std::uint64_t Em4100Frame(std::uint64_t id) {
    std::uint64_t frame = 0x1FF;
    unsigned columns = 0;
    for (int row = 0; row < 10; ++row) {
        const auto nibble = static_cast<unsigned>((id >> (36 - 4 * row)) & 0xF);
        frame = (frame << 4) | nibble;
        frame = (frame << 1) | static_cast<unsigned>(std::popcount(nibble) & 1);
        columns ^= nibble;
    }
    return ((frame << 4) | columns) << 1;
}

// Each of 16 bits as two, most significant first: a 1 as 10, a 0 as 01.
std::uint32_t Manchester16(std::uint32_t value) {
    std::uint32_t out = 0;
    for (int i = 15; i >= 0; --i) {
        out = (out << 2) | (((value >> i) & 1U) != 0 ? 2U : 1U);
    }
    return out;
}

// Configuration words the clone commands write: a T55x7's (rate code at bit 18, modulation at
// bit 12, max block at bit 5) and a T5555's (rate (RF-2)/2 at bit 12, modulation in bits 4-6,
// inverted output bit 7, max block at bit 1, its fixed bits left out as the firmware leaves them).
constexpr std::uint32_t kT55x7Manchester = 0x8000;
constexpr std::uint32_t kT55x7Fsk2a = 0x7000;
constexpr std::uint32_t kT5555Fsk2 = 0x50;
constexpr std::uint32_t kT5555Inverted = 0x80;

std::optional<std::uint32_t> T55x7RateBits(int clock) {
    constexpr int kRates[] = {8, 16, 32, 40, 50, 64, 100, 128};
    for (std::uint32_t code = 0; code < std::size(kRates); ++code) {
        if (kRates[code] == clock) {
            return code << 18;
        }
    }
    return std::nullopt;
}

constexpr std::uint32_t T5555Rate(int clock) {
    return static_cast<std::uint32_t>((clock - 2) / 2) << 12;
}

}  // namespace

void Proxmark3Firmware::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void Proxmark3Firmware::SetWeakCard(bool weak) {
    std::lock_guard lock(mutex_);
    weak_ = weak;
}

std::size_t Proxmark3Firmware::LastAcquisition() const {
    std::lock_guard lock(mutex_);
    return lastSaved_;
}

std::vector<int> Proxmark3Firmware::WrittenBlocks() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void Proxmark3Firmware::SetImageLoadTime(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    imageLoad_ = time;
}

Reply Proxmark3Firmware::Handle(const pm3::Packet& command) {
    std::lock_guard lock(mutex_);
    Reply reply;
    loadedAt_.reset();
    reply.bytes = Answer(command, reply);
    if (loadedAt_ && imageLoad_.count() > 0) {
        reply.pauseAfter = *loadedAt_;
        reply.pause = imageLoad_;
    }
    if (fault_ == Fault::Unplug) {
        fault_ = Fault::None;
        reply.bytes.resize(reply.bytes.size() / 2);
        reply.stream = nullptr;
        reply.onHostInput.clear();
        reply.hangUp = true;
    }
    return reply;
}

Bytes Proxmark3Firmware::Answer(const pm3::Packet& command, Reply& reply) {
    // A command the firmware never answers gets no broken answer either: a fault of the answers
    // cannot invent one.
    const bool answered = command.command != pm3::kCmdLfSamplingSetConfig &&
                          command.command != pm3::kCmdQuitSession &&
                          command.command != pm3::kCmdBreakLoop;
    switch (answered ? fault_ : Fault::None) {
        case Fault::Silence:
            return {};
        case Fault::BadMagic: {
            auto frame = AnswerFrame(command.command, pm3::kSuccess);
            frame[3] = 'c';
            return frame;
        }
        case Fault::BadCrc: {
            auto frame = pm3::EncodeAnswer(command.command, pm3::kSuccess, pm3::kReasonUnknown,
                                           command.data, pm3::Checksum::Crc);
            frame.back() ^= 0x5A;
            return frame;
        }
        case Fault::OtherCommand:
            return AnswerFrame(pm3::kCmdPing, pm3::kSuccess);
        case Fault::LacksCommand:
            return UnknownCommand(command.command);
        case Fault::None:
        case Fault::Unplug:
            break;
    }
    switch (command.command) {
        case pm3::kCmdPing:
            return AnswerFrame(pm3::kCmdPing, pm3::kSuccess, command.data);
        case pm3::kCmdCapabilities:
            return AnswerFrame(pm3::kCmdCapabilities, pm3::kSuccess, Capabilities());
        case pm3::kCmdVersion:
            return AnswerFrame(pm3::kCmdVersion, pm3::kSuccess, Version());
        case pm3::kCmdMainChipUniqueId:
            // The AT91 has no unique id to give.
            return AnswerFrame(pm3::kCmdMainChipUniqueId, pm3::kSuccess);
        case pm3::kCmdQuitSession:
        case pm3::kCmdBreakLoop:
            return {};
        case pm3::kCmdSetFpgaMode: {
            const int image = Padded(command.data, 1)[0];
            Bytes out;
            if (image >= kImageLf && image <= kImageMax) {
                LoadImage(image, out);
                Append(out, AnswerFrame(pm3::kCmdSetFpgaMode, pm3::kSuccess));
            }
            // The firmware follows even a successful load with a refusal.
            Append(out, AnswerFrame(pm3::kCmdSetFpgaMode, pm3::kErrorInvalidArgument));
            return out;
        }
        case pm3::kCmdLfSamplingPrintConfig:
            return ConfigLines();
        case pm3::kCmdLfSamplingGetConfig:
            return AnswerFrame(pm3::kCmdLfSamplingGetConfig, pm3::kSuccess,
                               pm3::EncodeSamplingConfig(config_));
        case pm3::kCmdLfSamplingSetConfig: {
            const auto request = pm3::DecodeSamplingConfig(command.data);
            SetSamplingConfig(request);
            // No answer; the settings as they now are when the request asks for them.
            return request.verbose ? ConfigLines() : Bytes{};
        }
        case pm3::kCmdLfAcquireRawAdc:
            return AcquireRawAdc(command, reply);
        case pm3::kCmdDownloadBigBuf:
            // A new-format request carries no arguments; the firmware then reads what its
            // argument fields hold, which the emulation takes as nothing to send.
            return command.kind == pm3::Packet::Kind::New
                       ? Download(0, 0)
                       : Download(command.args[0], command.args[1]);
        case pm3::kCmdLfT55xxWriteBlock:
            return WriteBlock(command, reply);
        case pm3::kCmdLfEm410xClone:
            return Em410xClone(command, reply);
        case pm3::kCmdLfHidClone:
            return HidClone(command, reply);
        case pm3::kCmdLfT55xxReadBlock:
            return ReadBlock(command, reply);
        case pm3::kCmdLfEm4xReadWord:
            return Em4xReadWord(reply);
        case pm3::kCmdLfHitagReader:
            return HitagReader(command, reply);
        case pm3::kCmdLfHitagSUid:
        case pm3::kCmdLfHitagMuUid:
        case pm3::kCmdLfEm4x50Read:
        case pm3::kCmdLfEm4x70Info:
            return NoTagProbe(command.command, reply);
        default:
            return UnknownCommand(command.command);
    }
}

Bytes Proxmark3Firmware::Capabilities() const {
    pm3::Capabilities capabilities;
    capabilities.baudrate = 0;
    capabilities.bigBufSize = kBigBufSize;
    // A generic build over USB: reached by USB, with LF; Hitag, EM4x50, EM4x70, ZX8211, HF sniff
    // and plot, ISO 14443-A and -B; ISO 15693, FeliCa, Legic, iClass, SEOS, NFC barcode. No
    // flash, smartcard, FPC, LCD, RDV4 or PM5.
    capabilities.flags = {0x82, 0xFF, 0x3F, 0x00};
    const auto bytes = pm3::EncodeCapabilities(capabilities);
    return {bytes.begin(), bytes.end()};
}

Bytes Proxmark3Firmware::Version() const {
    // The firmware's lines, with the emulation named where the build would name itself.
    std::string text = std::string(" [ ") + kYellow + "ARM" + kPlain + " ]\n";
    text += std::string("  Bootrom.... velmora-sim emulation, no bootrom ") + kArmSourceHash + "\n";
    text += std::string("  OS......... velmora-sim emulation of ") + kEmulatedRevision + " " +
            kArmSourceHash + "\n";
    text += CompilerLine();
    text += std::string("\n [ ") + kYellow + "FPGA" + kPlain + " ] \n ";
    for (std::size_t i = 0; i < std::size(kFpgaImages); ++i) {
        if (i > 0) {
            text += "\n ";
        }
        text += std::string(kFpgaImages[i]) + " image " + kFpgaPart + " " + kFpgaDate;
    }
    Bytes payload = Le32(kChipId);
    Append(payload, Le32(kSectionSize));
    Append(payload, Le32(static_cast<std::uint32_t>(text.size() + 1)));
    payload.insert(payload.end(), text.begin(), text.end());
    payload.push_back(0);
    Append(payload, Le32(kFlashSize));
    return payload;
}

void Proxmark3Firmware::SetSamplingConfig(const pm3::SamplingConfig& request) {
    // Each setting is taken only within its range; decimation, width and divisor outside it, and
    // -1 for the others, leave the setting as it is. The request's verbose flag is never kept.
    if (request.decimation > 0 && request.decimation < 9) {
        config_.decimation = request.decimation;
    }
    if (request.bitsPerSample > 0 && request.bitsPerSample < 9) {
        config_.bitsPerSample = request.bitsPerSample;
    }
    if (request.averaging > -1) {
        config_.averaging = request.averaging > 0 ? 1 : 0;
    }
    if (request.divisor > 18 && request.divisor < 256) {
        config_.divisor = request.divisor;
    }
    if (request.triggerThreshold > -1) {
        config_.triggerThreshold = request.triggerThreshold;
    }
    if (request.samplesToSkip > -1) {
        config_.samplesToSkip = request.samplesToSkip;
    }
}

Bytes Proxmark3Firmware::ConfigLines() const {
    const int d = config_.divisor;
    const int khz = 12000 / (d + 1);
    const int hundredths = ((1200000 + (d + 1) / 2) / (d + 1)) - khz * 100;
    Bytes out;
    for (const auto& line : {
             std::string(kCyan) + "LF Sampling config" + kPlain,
             Format("  [q] divisor............. %d ( %s%d.%02d kHz%s )", d, kGreen, khz, hundredths,
                    kPlain),
             Format("  [b] bits per sample..... %d", config_.bitsPerSample),
             Format("  [d] decimation.......... %d", config_.decimation),
             Format("  [a] averaging........... %s", config_.averaging != 0 ? "yes" : "no"),
             Format("  [t] trigger threshold... %d", config_.triggerThreshold),
             Format("  [s] samples to skip..... %d ", config_.samplesToSkip),
             std::string(),
         }) {
        Append(out, pm3::EncodeDebugText(line));
    }
    return out;
}

void Proxmark3Firmware::LoadImage(int image, Bytes& out) {
    if (image_ == image) {
        return;
    }
    const std::uint8_t wait[] = {static_cast<std::uint8_t>(kImageLoadMs & 0xFF),
                                 static_cast<std::uint8_t>(kImageLoadMs >> 8)};
    Append(out, AnswerFrame(pm3::kCmdWaitTimeExtension, pm3::kSuccess, wait));
    loadedAt_ = out.size();
    image_ = image;
    // Loading an image uses the sample memory as its scratch space and clears it.
    std::fill(bigBuf_.begin(), bigBuf_.end(), std::uint8_t{0});
}

Bytes Proxmark3Firmware::Antenna(std::size_t count, const std::optional<Transponder>& card,
                                 bool fromAnswerStart) {
    transponder::Capture capture;
    bool modulated = false;
    if (card) {
        transponder::Impairments impairments;
        impairments.seed = random_();
        impairments.randomStartPhase = !fromAnswerStart;
        impairments.amplitude = weak_ ? 1.5 : 60.0;
        // A card on the antenna gives the peak detector a clean signal: the host's FSK field
        // clock count (the chipset check of `lf search`) looks for one peak a sub-carrier cycle
        // and fails on a square wave with noise on its tops.
        if (weak_) {
            impairments.snrDb = -6.0;
        }
        try {
            capture = transponder::Modulate(*card, count, impairments);
            modulated = true;
        } catch (const std::invalid_argument&) {
            // A card whose block 0 makes no sense to its chip sends nothing a reader can use.
        }
    }
    if (!modulated) {
        // An empty field: a count or two of ripple, below what the host calls a signal.
        std::normal_distribution<double> noise(0.0, 1.0);
        capture.samples.resize(count);
        for (auto& sample : capture.samples) {
            sample = static_cast<std::int8_t>(std::clamp(std::lround(noise(random_)), -128L, 127L));
        }
    }
    Bytes raw;
    raw.reserve(capture.samples.size());
    for (const auto sample : capture.samples) {
        raw.push_back(static_cast<std::uint8_t>(static_cast<int>(sample) + 128));
    }
    return raw;
}

Proxmark3Firmware::Acquisition Proxmark3Firmware::Sample(const pm3::SamplingConfig& config,
                                                         std::uint32_t bytes,
                                                         std::int32_t cancelAfter,
                                                         const std::optional<Transponder>& card,
                                                         bool fromAnswerStart) {
    std::fill(bigBuf_.begin(), bigBuf_.end(), std::uint8_t{0});
    const std::uint32_t size = bytes == 0 ? kMaxTrace : std::min(bytes, kMaxTrace);
    const int width = std::clamp<int>(config.bitsPerSample, 1, 8);
    const int decimation = std::max<int>(config.decimation, 1);
    const bool averaging = config.averaging != 0;
    const int trigger = config.triggerThreshold;
    const std::uint32_t wanted = size * 8 / static_cast<std::uint32_t>(width);
    std::int64_t skip = config.samplesToSkip;

    // Enough antenna samples for every saved one, the skipped ones, the one the countdown
    // swallows when it runs out, and a window for the trigger.
    const std::size_t needed = static_cast<std::size_t>(std::max<std::int64_t>(skip, 0)) +
                               static_cast<std::size_t>(wanted) * decimation + 2 +
                               (trigger > 0 ? kTriggerWindow : 0);
    const auto raw = Antenna(needed, card, fromAnswerStart);

    Acquisition result;
    result.counter = size;
    std::uint32_t numbits = 0;
    std::uint32_t sum = 0;
    int decimationCount = 0;
    bool triggered = trigger <= 0;
    std::int32_t cancelCount = 0;
    const auto store = [&](std::size_t at, std::uint8_t value) {
        if (at < bigBuf_.size()) {
            bigBuf_[at] = static_cast<std::uint8_t>(bigBuf_[at] | value);
        }
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::uint8_t sample = raw[i];
        result.rawUsed = i + 1;
        if (!triggered) {
            // Quiet samples, within the threshold either side of the centre, are passed over.
            if (sample < trigger + 128 && sample > 128 - trigger) {
                if (cancelAfter > 0 && ++cancelCount == cancelAfter) {
                    break;
                }
                continue;
            }
            triggered = true;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        // The countdown is the firmware's: it lets one sample go when it runs out, then wraps.
        if (result.counter-- == 0) {
            continue;
        }
        if (averaging) {
            sum += sample;
        }
        if (decimation > 1) {
            if (++decimationCount < decimation) {
                continue;
            }
            decimationCount = 0;
        }
        if (averaging && decimation > 1) {
            sample = static_cast<std::uint8_t>(sum / static_cast<std::uint32_t>(decimation));
            sum = 0;
        }
        ++result.saved;
        if (width == 8) {
            bigBuf_[result.saved - 1] = sample;
            numbits = result.saved << 3;
        } else {
            // Narrow samples keep their top bits and are packed most significant bit first.
            sample = static_cast<std::uint8_t>((sample >> (8 - width)) << (8 - width));
            const std::uint32_t offset = numbits & 7;
            const std::uint32_t room = 8 - offset;
            store(numbits >> 3, static_cast<std::uint8_t>(sample >> offset));
            store((numbits + room) >> 3, static_cast<std::uint8_t>(sample << room));
            numbits += static_cast<std::uint32_t>(width);
        }
        if (result.saved >= wanted) {
            break;
        }
    }
    result.triggered = triggered;
    result.bits = numbits;
    // Full-width samples are moved so that their mean sits at the centre, skipping the first
    // ten, and clipped at the ends of the byte.
    constexpr std::uint32_t kIgnoreFirst = 10;
    if (width == 8 && result.saved >= 100) {
        int offset = 0;
        for (std::uint32_t i = kIgnoreFirst; i < result.saved; ++i) {
            offset += bigBuf_[i] - 128;
        }
        offset /= static_cast<int>(result.saved - kIgnoreFirst);
        for (std::uint32_t i = 0; i < result.saved; ++i) {
            bigBuf_[i] = static_cast<std::uint8_t>(std::clamp(bigBuf_[i] - offset, 0, 255));
        }
    }
    lastSaved_ = result.saved;
    return result;
}

Bytes Proxmark3Firmware::AcquireRawAdc(const pm3::Packet& command, Reply& reply) {
    // Samples in bits 0-29 of the first word, real time in bit 30, verbose in bit 31; COTAG in
    // bit 0 of the fifth byte, which the model has no tag for.
    const auto data = Padded(command.data, 5);
    const auto word = Little32(data);
    const std::uint32_t samples = word & 0x3FFFFFFF;
    const bool realTime = (word & 0x40000000) != 0;
    const bool verbose = (word & 0x80000000) != 0;
    Bytes out;
    LoadImage(kImageLf, out);
    if (realTime) {
        StreamRealTime(reply);
        return out;
    }
    if (verbose) {
        Append(out, ConfigLines());
    }
    const auto acquisition = Sample(config_, samples, 0, reader_.CardOnReader());
    reply.airTime = kAntennaSettling + static_cast<long>(acquisition.rawUsed) * kFieldCycle;
    Bytes rest;
    if (verbose) {
        if (!acquisition.triggered) {
            Append(rest, pm3::EncodeDebugText("lf sampling aborted"));
        }
        Append(rest, pm3::EncodeDebugText(
                         Format("Done, saved %s%d%s out of %s%d%s seen samples at %s%d%s "
                                "bits/sample",
                                kYellow, static_cast<int>(acquisition.saved), kPlain, kYellow,
                                static_cast<int>(acquisition.counter), kPlain, kYellow,
                                static_cast<int>(config_.bitsPerSample), kPlain)));
    }
    Append(rest, AnswerFrame(pm3::kCmdLfAcquireRawAdc, pm3::kSuccess, Le32(acquisition.bits)));
    if (!acquisition.triggered) {
        // The trigger level never came: the firmware samples on until the host sends something,
        // then answers with what it has (nothing) before it takes the host's frame.
        reply.onHostInput = std::move(rest);
        return out;
    }
    Append(out, rest);
    return out;
}

void Proxmark3Firmware::StreamRealTime(Reply& reply) {
    // The samples go out as they come, unframed, until the host sends something. The card's
    // signal is made in one piece of 2 s and then repeated. Every 10 ms of antenna time the
    // samples of that time go out, with the sampling configuration's trigger, skip, decimation
    // and width (real time does not average).
    constexpr std::size_t kPiece = 1 << 18;
    constexpr std::size_t kPerPeriod = 1250;
    struct State {
        Bytes raw;
        std::size_t at = 0;
        pm3::SamplingConfig config;
        std::int64_t skip = 0;
        bool triggered = false;
        int decimationCount = 0;
        std::uint32_t bits = 0;
        int filled = 0;
    };
    auto state = std::make_shared<State>();
    state->raw = Antenna(kPiece, reader_.CardOnReader());
    state->config = config_;
    state->skip = config_.samplesToSkip;
    state->triggered = config_.triggerThreshold <= 0;
    reply.streamPeriod = std::chrono::milliseconds(10);
    reply.stream = [state] {
        Bytes out;
        const int width = std::clamp<int>(state->config.bitsPerSample, 1, 8);
        const int decimation = std::max<int>(state->config.decimation, 1);
        const int trigger = state->config.triggerThreshold;
        for (std::size_t n = 0; n < kPerPeriod; ++n) {
            const std::uint8_t sample = state->raw[state->at];
            state->at = (state->at + 1) % state->raw.size();
            if (!state->triggered) {
                if (sample < trigger + 128 && sample > 128 - trigger) {
                    continue;
                }
                state->triggered = true;
            }
            if (state->skip > 0) {
                --state->skip;
                continue;
            }
            if (decimation > 1 && ++state->decimationCount < decimation) {
                continue;
            }
            state->decimationCount = 0;
            const std::uint32_t top = static_cast<std::uint32_t>(sample) >> (8 - width);
            state->bits = (state->bits << width) | top;
            state->filled += width;
            while (state->filled >= 8) {
                state->filled -= 8;
                out.push_back(static_cast<std::uint8_t>(state->bits >> state->filled));
            }
            state->bits &= (1U << state->filled) - 1;
        }
        return out;
    };
}

Bytes Proxmark3Firmware::Download(std::uint64_t start, std::uint64_t count) const {
    // Chunks of at most 512 bytes in old frames, each with its offset from the start, its
    // length and the trace length (none after LF work), then the closing acknowledgement.
    constexpr std::uint64_t kTraceLength = 0;
    Bytes frames;
    for (std::uint64_t offset = 0; offset < count; offset += pm3::kMaxData) {
        const auto length = std::min<std::uint64_t>(pm3::kMaxData, count - offset);
        Bytes chunk(length, 0);
        for (std::uint64_t i = 0; i < length; ++i) {
            // Beyond the sample memory the firmware reads whatever lies there; here, zeros.
            const auto at = start + offset + i;
            chunk[i] = at < bigBuf_.size() ? bigBuf_[at] : 0;
        }
        Append(frames, pm3::EncodeOldFrame(pm3::kCmdDownloadedBigBuf,
                                           {offset, length, kTraceLength}, chunk));
    }
    Append(frames, pm3::EncodeMixedAnswer(pm3::kCmdAck, pm3::kReasonUnknown, {1, 0, kTraceLength}));
    return frames;
}

Bytes Proxmark3Firmware::WriteBlock(const pm3::Packet& command, Reply& reply) {
    // Data, password, block number, flags; whatever the frame lacks reads as zero.
    const auto data = Padded(command.data, 10);
    const std::uint8_t flags = data[9];
    T55xxCommand write;
    write.data = Little32(data);
    write.block = data[8] & 0x07;
    write.page1 = (flags & pm3::kWriteFlagPage1) != 0;
    write.testMode = (flags & pm3::kWriteFlagTestMode) != 0;
    write.downlink = static_cast<Downlink>((flags >> 3) & 3);
    if ((flags & pm3::kWriteFlagPassword) != 0) {
        write.password = Little32(std::span(data).subspan(4, 4));
    }
    Bytes out;
    T55xxWrite(write, reply, out);
    return out;
}

void Proxmark3Firmware::T55xxWrite(const T55xxCommand& command, Reply& reply, Bytes& out) {
    // The FPGA is set up for the field before the command's bits: the first LF command after
    // power-on loads its image.
    LoadImage(kImageLf, out);
    if (command.testMode) {
        Append(out, pm3::EncodeDebugText(std::string(kYellow) + "Using Test Mode" + kPlain));
    }
    written_.push_back(command.block);
    // The field stays on after the command (lurenta232/devices/PROXMARK3.md), the chip's
    // programming inside it, before the firmware answers.
    reply.airTime += proxmark3::BlockWriteTime(command);
    // The firmware sends the command and does not look at what the card makes of it. The card
    // model's page 1 is the factory's and it has no test mode: such writes leave it as it is.
    if (!command.page1 && !command.testMode) {
        reader_.WriteBlock(command.block, command.data.value_or(0), command.password);
    }
    Append(out, AnswerFrame(pm3::kCmdLfT55xxWriteBlock, pm3::kSuccess));
}

void Proxmark3Firmware::CloneBlocks(const std::vector<std::uint32_t>& blocks, int first,
                                    Reply& reply, Bytes& out) {
    for (auto i = blocks.size(); i-- > 0;) {
        T55xxCommand write;
        write.block = first + static_cast<int>(i);
        write.data = blocks[i];
        T55xxWrite(write, reply, out);
    }
}

Bytes Proxmark3Firmware::Em410xClone(const pm3::Packet& command, Reply& reply) {
    // Q5, EM4x05, Electra (one byte each), clock, then the id's top 8 and low 32 bits.
    const auto data = Padded(command.data, 12);
    const bool q5 = data[0] != 0;
    const bool em4x05 = !q5 && data[1] != 0;
    const bool electra = data[2] != 0;
    int clock = data[3];
    const std::uint64_t id =
        (static_cast<std::uint64_t>(Little32(std::span(data).subspan(4, 4))) << 32 |
         Little32(std::span(data).subspan(8, 4))) &
        0xFFFFFFFFFFULL;
    Bytes out;
    std::uint32_t config = 0;
    const int blocks = electra ? 4 : 2;
    if (!q5 && !em4x05) {
        const auto rate = T55x7RateBits(clock);
        if (!rate) {
            Append(out, pm3::EncodeDebugText(Format("Invalid clock rate: %d", clock)));
            Append(out, AnswerFrame(pm3::kCmdLfEm410xClone, pm3::kErrorInvalidArgument));
            return out;
        }
        config = *rate | kT55x7Manchester | static_cast<std::uint32_t>(blocks) << 5;
    }
    clock = clock == 0 ? 64 : clock;
    if (q5) {
        config = T5555Rate(clock) | static_cast<std::uint32_t>(blocks) << 1;
    }
    Append(out, pm3::EncodeDebugText(Format("Clock rate: %d", clock)));
    const auto frame = Em4100Frame(id);
    const std::vector<std::uint32_t> words{config, static_cast<std::uint32_t>(frame >> 32),
                                           static_cast<std::uint32_t>(frame)};
    const std::vector<std::uint32_t> electraWords{0x7E1EAAAA, 0xAAAAAAAA};
    if (em4x05) {
        Em4x05Words(words.size() + (electra ? electraWords.size() : 0), reply, out);
    } else {
        CloneBlocks(words, 0, reply, out);
        if (electra) {
            CloneBlocks(electraWords, 3, reply, out);
        }
    }
    Append(out, pm3::EncodeDebugText(Format("Tag %s written with 0x%08x%08x",
                                            q5       ? "T5555"
                                            : em4x05 ? "EM4x05"
                                                     : "T55x7",
                                            static_cast<unsigned>(frame >> 32),
                                            static_cast<unsigned>(frame))));
    if (electra) {
        Append(out, pm3::EncodeDebugText(
                        Format("Electra 0x%08x%08x\n", electraWords[0], electraWords[1])));
    }
    Append(out, AnswerFrame(pm3::kCmdLfEm410xClone, pm3::kSuccess));
    return out;
}

Bytes Proxmark3Firmware::HidClone(const pm3::Packet& command, Reply& reply) {
    // Top, middle and bottom 32 bits of the packed id, long format, Q5, EM4x05 (a byte each).
    const auto data = Padded(command.data, 15);
    const auto top = Little32(data);
    const auto middle = Little32(std::span(data).subspan(4, 4));
    const auto bottom = Little32(std::span(data).subspan(8, 4));
    const bool longFormat = data[12] != 0;
    const bool q5 = data[13] != 0;
    const bool em4x05 = data[14] != 0;
    Bytes out;
    std::vector<std::uint32_t> words(1, 0);
    if (longFormat) {
        words.push_back(0x1D000000 | (Manchester16(top >> 16) & 0xFFFFFF));
        for (const auto half :
             {top & 0xFFFF, middle >> 16, middle & 0xFFFF, bottom >> 16, bottom & 0xFFFF}) {
            words.push_back(Manchester16(half));
        }
    } else {
        if (middle > 0xFFF) {
            // The firmware gives up here without an answer frame.
            Append(out, pm3::EncodeDebugText(
                            "Tags can only have 44 bits, if you want more use long format"));
            return out;
        }
        words.push_back(0x1D000000 | (Manchester16(middle & 0xFFF) & 0xFFFFFF));
        words.push_back(Manchester16(bottom >> 16));
        words.push_back(Manchester16(bottom & 0xFFFF));
    }
    const auto last = static_cast<std::uint32_t>(words.size() - 1);
    words[0] = q5 ? T5555Rate(50) | kT5555Fsk2 | kT5555Inverted | last << 1
                  : T55x7RateBits(50).value_or(0) | kT55x7Fsk2a | last << 5;
    if (em4x05) {
        Em4x05Words(words.size(), reply, out);
    } else {
        CloneBlocks(words, 0, reply, out);
    }
    Append(out, AnswerFrame(pm3::kCmdLfHidClone, pm3::kSuccess));
    return out;
}

void Proxmark3Firmware::Em4x05Words(std::size_t count, Reply& reply, Bytes& out) {
    // The model has no EM4x05: each word goes into the field, nothing takes it, and the firmware,
    // which does not check, answers each write as done. Per word: 50 ms with the field off, the
    // forward link (not modelled), then 6000 samples of the answer.
    LoadImage(kImageLf, out);
    for (std::size_t i = 0; i < count; ++i) {
        reply.airTime += std::chrono::milliseconds(50) + kEm4xReadSamples * kFieldCycle;
        Append(out, AnswerFrame(pm3::kCmdLfEm4xWriteWord, pm3::kSuccess));
    }
}

Bytes Proxmark3Firmware::ReadBlock(const pm3::Packet& command, Reply& reply) {
    // Password, block, page, password mode, downlink mode.
    const auto data = Padded(command.data, 8);
    const auto password = Little32(data);
    const int block = data[4];
    const bool page1 = data[5] != 0;
    const bool withPassword = data[6] != 0;
    T55xxCommand read;
    read.block = block & 0x07;
    read.page1 = page1;
    read.withAddress = block != 0xFF;
    read.downlink = static_cast<Downlink>(data[7] & 3);
    if (withPassword) {
        read.password = password;
    }
    Bytes out;
    LoadImage(kImageLf, out);
    // The read samples with the power-on configuration and puts the held one back afterwards.
    const auto card =
        AnsweringBlock(reader_.CardOnReader(), block == kRegularRead ? block : block & 7, page1,
                       withPassword ? std::optional(password) : std::nullopt);
    const auto acquisition =
        Sample(pm3::SamplingConfig{}, kT55xxReadSamples, kReadCancelAfter, card, true);
    reply.airTime = proxmark3::DownlinkTime(read) + proxmark3::kReadGap +
                    static_cast<long>(acquisition.rawUsed) * kFieldCycle;
    Append(out, AnswerFrame(pm3::kCmdLfT55xxReadBlock, pm3::kSuccess));
    return out;
}

Bytes Proxmark3Firmware::Em4xReadWord(Reply& reply) {
    // The EM4x05 read command goes out and 6000 samples of the answer are taken with the held
    // configuration, no trigger. The card model has no EM4x05: its answer is the card's own.
    Bytes out;
    LoadImage(kImageLf, out);
    auto config = config_;
    config.triggerThreshold = 0;
    config.samplesToSkip = 0;
    const auto acquisition =
        Sample(config, kEm4xReadSamples, kReadCancelAfter, reader_.CardOnReader());
    reply.airTime = kAntennaSettling + static_cast<long>(acquisition.rawUsed) * kFieldCycle;
    Append(out, AnswerFrame(pm3::kCmdLfEm4xReadWord, pm3::kSuccess));
    return out;
}

Bytes Proxmark3Firmware::HitagReader(const pm3::Packet& command, Reply& reply) {
    // No Hitag in the model: every reader function finds no tag.
    const std::uint8_t function = Padded(command.data, 1)[0];
    Bytes out;
    LoadImage(kImageLf, out);
    reply.airTime = kAntennaSettling;
    if (function == kHitag2UidOnly) {
        Append(out, AnswerFrame(pm3::kCmdLfHitagReader, pm3::kErrorFailed, Bytes(4, 0)));
        return out;
    }
    if (function < kHitag1First || function > kHitag2Last) {
        // Not a function of this reader (Hitag S has its own commands).
        Append(out, AnswerFrame(pm3::kCmdLfHitagReader, pm3::kErrorSoft));
        return out;
    }
    // Without a tag the reader stops at once and answers twice: a soft error, then the failure
    // with its tag image.
    const std::size_t image = function <= kHitag1Last ? kHitag1Sent : kHitag2Sent;
    Append(out, AnswerFrame(pm3::kCmdLfHitagReader, pm3::kErrorSoft));
    Append(out, AnswerFrame(pm3::kCmdLfHitagReader, pm3::kErrorFailed, Bytes(image, 0)));
    return out;
}

Bytes Proxmark3Firmware::NoTagProbe(std::uint16_t command, Reply& reply) {
    Bytes out;
    LoadImage(kImageLf, out);
    reply.airTime = kAntennaSettling;
    switch (command) {
        case pm3::kCmdLfHitagSUid:
            Append(out, AnswerFrame(command, pm3::kErrorRfTransmission, Bytes(kHitagSPages, 0)));
            break;
        case pm3::kCmdLfHitagMuUid:
            Append(out, pm3::EncodeAnswer(command, pm3::kErrorRfTransmission, kHitagMuNoUid,
                                          Bytes(kHitagMuUid, 0)));
            break;
        case pm3::kCmdLfEm4x50Read:
            Append(out, AnswerFrame(command, pm3::kErrorFailed, Bytes(kEm4x50Words, 0)));
            break;
        default:  // EM4x70 information
            Append(out, AnswerFrame(command, pm3::kErrorSoft));
            break;
    }
    return out;
}

}  // namespace velmora::sim
