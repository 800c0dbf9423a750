#include "FlipperFirmware.h"

#include <cstdio>

#include "FlipperShell.h"

namespace velmora::sim {
namespace {

namespace fz = protocol::flipper;
using namespace std::chrono_literals;

// The emulated device's own name, as a Flipper carries one (at most 8 characters).
constexpr char kDeviceName[] = "Velmosim";
constexpr char kEscape = 0x1B;
constexpr char kBell = 0x07;
constexpr char kStartOfHeading = 0x01;
constexpr char kEndOfTransmission = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kBrightWhite = "\x1b[97m";
constexpr const char* kOrange = "\x1b[38;2;255;130;0m";
constexpr const char* kReset = "\x1b[0m";

// 1.2 takes at most this many characters on a line and rings the bell for more.
constexpr std::size_t kLineLimit12 = 256;
// Reads of another card in a row before the write worker says the fob cannot be written.
constexpr int kUnsuccessfulReads = 5;
// Without the card's time a try that changes nothing would come round again at once: the
// emulation lets this pass between two.
constexpr std::chrono::milliseconds kUntimedTry{10};
// How often the emulation looks at a running command.
constexpr std::chrono::milliseconds kWakeEvery{5};

// The banner's picture is the firmware's own and is not reproduced; these lines stand in for it,
// the same count of lines of about the same length.
constexpr const char* kPicture[] = {
    "              .-------------------------------------.          \r\n",
    "            .'                                       '.        \r\n",
    "           /     (emulated Flipper Zero banner art)    \\       \r\n",
    "          |                                             |      \r\n",
    "          |                                             |      \r\n",
    "          |                                             |      \r\n",
    "          |                                             |      \r\n",
    "           \\                                           /       \r\n",
    "            '.                                       .'        \r\n",
    "              '-------------------------------------'          \r\n",
    "                                                                \r\n",
    "    ------------------------------------------------------      \r\n",
    "    ------------------------------------------------------      \r\n",
    "    ------------------------------------------------------      \r\n"};

// What a build of each release puts in its version: branch, version, commit, build date. The
// commit and date are the emulation's own; a real build names its own.
struct Build {
    const char* branch;
    const char* version;
    const char* commit;
    const char* date;
};
constexpr Build kBuild12{"release", "1.2.0", "00000000", "01-12-2024"};
constexpr Build kBuild13{"release", "1.3.4", "00000000", "01-04-2025"};

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The next word of `args` from `at` on, spaces skipped (lib/toolbox/args.c).
std::string NextWord(const std::string& args, std::size_t& at) {
    at = args.find_first_not_of(' ', at);
    if (at == std::string::npos) {
        at = args.size();
        return {};
    }
    const auto end = std::min(args.find(' ', at), args.size());
    auto word = args.substr(at, end - at);
    at = end;
    return word;
}

std::string Usage(FlipperFirmware::Release release) {
    if (release == FlipperFirmware::Release::V1_2) {
        return "Usage:\r\n"
               "rfid read <optional: normal | indala>\r\n"
               "rfid <write | emulate> <key_type> <key_data>\r\n"
               "rfid raw_read <ask | psk> <filename>\r\n"
               "rfid raw_emulate <filename>\r\n";
    }
    return "Usage:\r\n"
           "rfid read <optional: normal | indala>         - read in ASK/PSK mode\r\n"
           "rfid <write | emulate> <key_type> <key_data>  - write or emulate a card\r\n"
           "rfid raw_read <ask | psk> <filename>          - read and save raw data to a file\r\n"
           "rfid raw_emulate <filename>                   - emulate raw data (not very useful, "
           "but helps debug protocols)\r\n"
           "rfid raw_analyze <filename>                   - outputs raw data to the cli and "
           "tries to decode it (useful for protocol development)\r\n";
}

}  // namespace

void FlipperFirmware::SetRelease(Release release) {
    std::lock_guard lock(mutex_);
    release_ = release;
}

void FlipperFirmware::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void FlipperFirmware::SetCardTime(bool modelled) {
    std::lock_guard lock(mutex_);
    cardTime_ = modelled;
}

void FlipperFirmware::PutEm4305Blank() {
    std::lock_guard lock(mutex_);
    reader_.RemoveCard();
    em4305_.emplace();
    em4305_->fill(0);
}

void FlipperFirmware::RemoveEm4305() {
    std::lock_guard lock(mutex_);
    em4305_.reset();
}

std::optional<std::array<std::uint32_t, 16>> FlipperFirmware::Em4305Words() const {
    std::lock_guard lock(mutex_);
    return em4305_;
}

std::vector<std::string> FlipperFirmware::CommandLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::chrono::microseconds FlipperFirmware::Scaled(std::chrono::microseconds time) const {
    return cardTime_ ? time : std::chrono::microseconds{0};
}

std::string FlipperFirmware::Prompt() const {
    return std::string(fz::kPrompt);
}

std::string FlipperFirmware::Banner() const {
    const auto& build = release_ == Release::V1_2 ? kBuild12 : kBuild13;
    std::string text = std::string(kOrange) + "\r\n";
    for (const char* line : kPicture) {
        text += line;
    }
    if (release_ == Release::V1_2) {
        text += std::string(kReset) + "\r\n" + kBrightWhite + "Welcome to " + kOrange +
                "Flipper Zero" + kBrightWhite + " Command Line Interface!\r\n";
    } else {
        text += std::string("\r\n") + kBrightWhite + std::string(fz::kWelcome) + "\r\n";
    }
    text +=
        "Read the manual: https://docs.flipper.net/development/cli\r\n"
        "Run `help` or `?` to list available commands\r\n";
    text += release_ == Release::V1_2 ? std::string(kReset) + "\r\n" : "\r\n" + std::string(kReset);
    char line[160];
    std::snprintf(line, sizeof line, "Firmware version: %s %s (%s built on %s)\r\n", build.branch,
                  build.version, build.commit, build.date);
    return text + line;
}

FlipperFirmware::Output FlipperFirmware::Connect(Clock::time_point /*now*/) {
    std::lock_guard lock(mutex_);
    job_.reset();
    line_.clear();
    cursor_ = 0;
    escape_ = 0;
    connected_ = fault_ != Fault::NoBanner;
    if (!connected_) {
        return {};
    }
    return {Banner() + Prompt(), false};
}

void FlipperFirmware::Disconnect() {
    std::lock_guard lock(mutex_);
    connected_ = false;
    job_.reset();
}

FlipperFirmware::Output FlipperFirmware::Receive(std::string_view bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Output output;
    if (!connected_) {
        return output;
    }
    for (const char byte : bytes) {
        if (job_) {
            // A running command takes one character each time it looks, and only Ctrl+C means
            // anything to it.
            job_->input.push_back(byte);
            output.text += RunJob(now);
            continue;
        }
        if (escape_ == 0 && byte == fz::kEnter) {
            output.text += Enter(now, output.hangUp);
            if (output.hangUp) {
                return output;
            }
            continue;
        }
        output.text += Take(byte, now);
    }
    return output;
}

FlipperFirmware::Output FlipperFirmware::Tick(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!connected_ || !job_) {
        return {};
    }
    return {RunJob(now), false};
}

std::optional<FlipperFirmware::Clock::time_point> FlipperFirmware::NextWake() const {
    std::lock_guard lock(mutex_);
    if (!connected_ || !job_) {
        return std::nullopt;
    }
    return Clock::now() + kWakeEvery;
}

std::string FlipperFirmware::Take(char byte, Clock::time_point /*now*/) {
    const bool newer = release_ == Release::V1_3;
    if (escape_ == 1) {
        escape_ = byte == '[' ? 2 : 0;
        return {};
    }
    if (escape_ == 2) {
        if (byte >= 0x40 && byte <= 0x7E) {
            escape_ = 0;
        }
        return {};
    }
    switch (byte) {
        case kEscape:
            escape_ = 1;
            return {};
        case fz::kInterrupt:
            line_.clear();
            cursor_ = 0;
            return (newer ? std::string(fz::kInterruptEcho) : std::string()) + Prompt();
        case kBackspace:
        case kDelete:
            if (cursor_ == 0 || line_.empty()) {
                return std::string(1, kBell);
            }
            line_.pop_back();
            --cursor_;
            return newer ? "\x1b[1D\x1b[0K" : "\x1b[D\x1b[1P";
        case kStartOfHeading:
            // 1.2 shows its banner again; 1.3 ignores the character.
            return newer ? std::string() : Banner() + Prompt();
        case kEndOfTransmission:
            if (!newer) {
                line_.clear();
                cursor_ = 0;
            }
            return {};
        default:
            break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
        return newer ? std::string() : std::string(1, kBell);
    }
    if (!newer && line_.size() >= kLineLimit12) {
        return std::string(1, kBell);
    }
    const char shown = fault_ == Fault::EchoGarbage ? static_cast<char>(byte ^ 0x01) : byte;
    std::string echo(1, shown);
    if (newer && cursor_ != line_.size()) {
        // 1.3 after a line of spaces: its cursor lies past the end of the emptied line, so the
        // character goes out in insert mode. Where the firmware's string puts it is not defined by
        // its source; the emulation adds it at the end.
        echo = "\x1b[4h" + echo + "\x1b[4l";
    }
    line_ += byte;
    ++cursor_;
    return echo;
}

std::string FlipperFirmware::Enter(Clock::time_point now, bool& hangUp) {
    lines_.push_back(line_);
    const auto command = Trimmed(line_);
    line_.clear();
    if (command.empty()) {
        // 1.3 keeps its cursor where the spaces left it.
        if (release_ == Release::V1_2) {
            cursor_ = 0;
        }
        return Prompt();
    }
    cursor_ = 0;
    if (fault_ == Fault::Unplug) {
        fault_ = Fault::None;
        hangUp = true;
        return std::string(fz::kNewLine);
    }
    const int jobs = jobsStarted_;
    auto output = std::string(fz::kNewLine) + Execute(command, now);
    if (jobsStarted_ == jobs) {
        output += Prompt();
    }
    return output;
}

std::string FlipperFirmware::Execute(const std::string& line, Clock::time_point now) {
    const bool newer = release_ == Release::V1_3;
    const auto space = line.find(' ');
    const auto name = line.substr(0, space);
    const auto args = space == std::string::npos ? std::string() : line.substr(space + 1);
    const bool rfid = name == "rfid" && !(newer && fault_ == Fault::NoSdCard);
    if (!rfid && name != "device_info" && name != "help" && name != "?") {
        if (newer) {
            return std::string(kRed) + std::string(fz::kUnknownCommand13) + name + "`, try `help`" +
                   kReset;
        }
        return "`" + name + std::string(fz::kUnknownCommand12) +
               ", use `help` or `?` to list all available commands" + std::string(1, kBell);
    }
    if (rfid && fault_ == Fault::ApplicationOpen) {
        return newer ? std::string(kRed) + std::string(fz::kApplicationOpen13) + kReset
                     : std::string(fz::kApplicationOpen12);
    }
    if (rfid) {
        return Rfid(args, now);
    }
    if (name == "device_info") {
        return DeviceInfo();
    }
    char row[40];
    std::string text = newer ? std::string("Available commands:\r\n") + kGreen
                             : std::string("Commands available:\r\n");
    for (const char* command : {"?", "device_info", "help", "rfid"}) {
        std::snprintf(row, sizeof row, "%-30s", command);
        text += row;
    }
    return text + (newer ? kReset : "");
}

std::string FlipperFirmware::DeviceInfo() const {
    const auto& build = release_ == Release::V1_2 ? kBuild12 : kBuild13;
    // A subset of the firmware's lines, in its order; a device with a name (any real one, named
    // at the factory) prints it after the hardware lines.
    const std::pair<const char*, const char*> rows[] = {
        {"hardware_model", "Flipper Zero"},  {"hardware_name", kDeviceName},
        {"firmware_commit", build.commit},   {"firmware_branch", build.branch},
        {"firmware_version", build.version}, {"firmware_build_date", build.date}};
    std::string text;
    char row[96];
    for (const auto& [key, value] : rows) {
        std::snprintf(row, sizeof row, "%-30s: %s\r\n", key, value);
        text += row;
    }
    return text;
}

std::string FlipperFirmware::Rfid(const std::string& args, Clock::time_point now) {
    std::size_t at = 0;
    const auto command = NextWord(args, at);
    if (command == "write") {
        return StartWrite(args.substr(at), now);
    }
    if (command != "read") {
        // emulate and the raw commands are not emulated: they get the usage, as a word the
        // command does not know does.
        return Usage(release_);
    }
    const auto type = NextWord(args, at);
    ReadType readType = ReadType::Auto;
    if (type == "normal" || type == "ask") {
        readType = ReadType::Ask;
    } else if (type == "indala" || type == "psk") {
        readType = ReadType::Psk;
    } else if (!type.empty()) {
        return Usage(release_);
    }
    job_ = Job{};
    ++jobsStarted_;
    job_->type = readType;
    job_->start = now;
    job_->nextPoll = now + flipper::kInterruptPoll;
    return std::string(fz::kReading) + "\r\n" + std::string(fz::kPressCtrlC) + "\r\n" + RunJob(now);
}

std::string FlipperFirmware::StartWrite(const std::string& args, Clock::time_point now) {
    std::size_t at = 0;
    const auto name = NextWord(args, at);
    const auto hex = NextWord(args, at);
    if (name.empty() || hex.empty()) {
        return Usage(release_);
    }
    const auto* info = flipper::FindProtocol(name);
    if (info == nullptr) {
        std::string text =
            std::string(fz::kUnknownProtocol) + name + "\r\nAvailable protocols:\r\n";
        char row[64];
        for (const auto& known : flipper::Protocols()) {
            std::snprintf(row, sizeof row, "\t%s, %zu bytes long\r\n", known.name, known.dataSize);
            text += row;
        }
        return text;
    }
    const auto data = fz::ParseHexText(hex);
    if (!data || data->size() != info->dataSize) {
        char text[96];
        std::snprintf(text, sizeof text, "%s%s%zu bytes long\r\n", info->name,
                      std::string(fz::kDataLength).c_str(), info->dataSize);
        return text;
    }
    job_ = Job{};
    ++jobsStarted_;
    job_->write = true;
    job_->start = now;
    job_->nextPoll = now + flipper::kInterruptPoll;
    job_->record = {info->name, *data};
    job_->request = flipper::WriteRequestFor(job_->record);
    job_->tryStart = now;
    return std::string(fz::kWriting) + "\r\n" + std::string(fz::kPressCtrlC) + "\r\n" + RunJob(now);
}

std::string FlipperFirmware::Stop(const std::string& stopped) {
    job_.reset();
    return stopped + Prompt();
}

std::string FlipperFirmware::RunJob(Clock::time_point now) {
    // The command looks for Ctrl+C between its waits for the worker, one character a look, every
    // 100 ms; without the card's time, at once.
    while (job_ && !job_->input.empty() && (!cardTime_ || job_->nextPoll <= now)) {
        const char byte = job_->input.front();
        job_->input.pop_front();
        if (cardTime_) {
            job_->nextPoll += flipper::kInterruptPoll;
        }
        if (byte == fz::kInterrupt) {
            return Stop(std::string(job_->write ? fz::kWritingStopped : fz::kReadingStopped) +
                        "\r\n");
        }
    }
    if (job_ && cardTime_) {
        // Looks with nothing to take pass all the same.
        while (job_->nextPoll <= now && job_->input.empty()) {
            job_->nextPoll += flipper::kInterruptPoll;
        }
    }
    if (!job_) {
        return {};
    }
    return job_->write ? WriteStep(now) : ReadStep(now);
}

std::optional<flipper::CardAnswer> FlipperFirmware::FieldAnswer() const {
    if (em4305_) {
        // The EM4305 sends words 5 up to its last block, each least significant bit first, with
        // the modulation and rate of word 4.
        const auto config = (*em4305_)[4];
        const int last = static_cast<int>((config >> 14) & 0xF);
        if ((config & 0x3C0) != 0x40 || last < 5) {
            return std::nullopt;
        }
        flipper::CardAnswer answer{
            transponder::Modulation::Manchester, static_cast<int>((config & 0x3F) * 2 + 2), {}};
        for (int word = 5; word <= last; ++word) {
            for (int bit = 0; bit < 32; ++bit) {
                answer.bits.push_back(static_cast<std::uint8_t>(((*em4305_)[word] >> bit) & 1U));
            }
        }
        return answer;
    }
    const auto card = reader_.CardOnReader();
    const auto config = card ? card->Configuration() : std::nullopt;
    if (!config) {
        return std::nullopt;
    }
    return flipper::CardAnswer{config->modulation, config->dataRate, card->Answer()};
}

std::string FlipperFirmware::ReadStep(Clock::time_point now) {
    const auto answer = FieldAnswer();
    if (!answer) {
        return {};
    }
    const auto elapsed = now - job_->start;
    const auto window = Scaled(flipper::kSettle + flipper::kReadSwitch + flipper::kDrop);
    std::vector<std::pair<flipper::Window, Clock::duration>> open;  // each window and its age
    if (!cardTime_) {
        if (job_->type != ReadType::Psk) {
            open.emplace_back(flipper::Window::Ask, elapsed);
        }
        if (job_->type != ReadType::Ask) {
            open.emplace_back(flipper::Window::Psk, elapsed);
        }
    } else if (job_->type == ReadType::Ask) {
        open.emplace_back(flipper::Window::Ask, elapsed);
    } else {
        // PSK alone, or ASK and PSK in turn, each for its settling time and its 2 s, with the
        // field off between them.
        const auto turn = elapsed / window;
        const auto kind = job_->type == ReadType::Psk || turn % 2 == 1 ? flipper::Window::Psk
                                                                       : flipper::Window::Ask;
        open.emplace_back(kind, elapsed - turn * window);
    }
    for (const auto& [kind, age] : open) {
        const auto decoded = flipper::Decode(*answer, kind);
        if (!decoded || Scaled(decoded->time) > age) {
            continue;
        }
        auto text = decoded->record.protocol + " " + fz::HexText(decoded->record.data) + "\r\n";
        if (const auto info = flipper::InfoLines(decoded->record); !info.empty()) {
            text += info + "\r\n";
        }
        return Stop(text + std::string(fz::kReadingStopped) + "\r\n");
    }
    return {};
}

std::string FlipperFirmware::WriteStep(Clock::time_point now) {
    auto& job = *job_;
    if (now < job.tryStart) {
        return {};
    }
    if (!job.written) {
        // T5577 blocks from block 0 on, without password or lock, then the EM4305 words.
        for (std::size_t block = 0; block < job.request.t5577.size(); ++block) {
            reader_.WriteBlock(static_cast<int>(block), job.request.t5577[block], std::nullopt);
        }
        if (em4305_) {
            for (const auto& [address, word] : job.request.em4305) {
                (*em4305_)[static_cast<std::size_t>(address)] = word;
            }
        }
        job.written = true;
    }
    const auto verifyOpen = job.tryStart + Scaled(flipper::WriteTime(job.request));
    const auto window = flipper::FindProtocol(job.record.protocol)->window;
    const auto answer = FieldAnswer();
    const auto decoded = answer ? flipper::Decode(*answer, window) : std::nullopt;
    const auto verifyEnd = verifyOpen + Scaled(flipper::kSettle + flipper::kVerifyWindow);
    const auto nextTry = [&](Clock::time_point after) {
        job.written = false;
        job.tryStart = cardTime_ ? after + flipper::kDrop : now + kUntimedTry;
    };
    if (decoded && flipper::kSettle + flipper::kVerifyWindow >= decoded->time) {
        const auto readAt = verifyOpen + Scaled(decoded->time);
        if (now < readAt) {
            return {};
        }
        if (decoded->record == job.record) {
            return Stop(std::string(fz::kWritten) + "\r\n" + std::string(fz::kWritingStopped) +
                        "\r\n");
        }
        nextTry(readAt);
        if (++job.unsuccessful == kUnsuccessfulReads) {
            return std::string(fz::kCannotBeWritten) + "\r\n";
        }
        return {};
    }
    if (now >= verifyEnd) {
        nextTry(verifyEnd);
    }
    return {};
}

}  // namespace velmora::sim
