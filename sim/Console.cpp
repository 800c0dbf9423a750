#include "Console.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include "CardText.h"
#include "NumberRules.h"
#include "ReaderOperations.h"

namespace velmora::sim {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value a console word names in a table of names and values.
template <typename Value, std::size_t N>
std::optional<Value> Named(const std::pair<const char*, Value> (&table)[N],
                           const std::string& word) {
    for (const auto& [name, value] : table) {
        if (word == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ParseHex(const std::string& word) {
    const auto value = ParseInteger("$" + word);
    if (!value || word.empty()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<long> ParseDecimal(const std::string& word) {
    const auto value = ParseInteger(word);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

const char* const kFaultUsage =
    "usage: fault off|nack N|silence|garbage|checksum|short|long|empty|stray|slow MS|trickle MS "
    "[on HH] [once]\n";

struct LaidCard {
    Transponder card;
    std::string description;
};

// "blank CHIP [password HEX]" or "card FORMAT FFFFFF NUMBER", starting at words[first].
std::variant<LaidCard, std::string> ParseCard(const std::vector<std::string>& words,
                                              std::size_t first) {
    const auto arg = [&](std::size_t i) {
        return first + i < words.size() ? words[first + i] : std::string();
    };
    const auto kind = Lower(arg(0));
    if (kind == "blank") {
        const auto chip = ParseChip(arg(1));
        if (!chip) {
            return std::string("which chip? q5, 5551, 5554 or 5557\n");
        }
        std::optional<std::uint32_t> password;
        if (Lower(arg(2)) == "password") {
            password = ParseHex(arg(3));
            if (!password) {
                return std::string("password: up to 8 hex digits\n");
            }
        }
        return LaidCard{MakeBlank(*chip, password), "blank " + std::string(ChipName(*chip)) +
                                                        (password ? " with password" : "")};
    }
    if (kind == "card") {
        const auto format = ParseFormat(arg(1));
        const auto code = ParseCode(arg(2), arg(3));
        const char* const usage =
            "usage: card em|hid26|hid34|hid37|motorola FFFFFF NUMBER [--rate 64|32|16 (em)]\n";
        if (!format || !code) {
            return std::string(usage);
        }
        // EM cards come at RF/64, RF/32 or RF/16; the other formats at their one rate.
        int rate = 0;
        if (Lower(arg(4)) == "--rate") {
            const auto asked = ParseDecimal(arg(5));
            if (*format != Format::EmMarine || !asked ||
                !IsFamilyDataRate(FamilyOf(*format), *asked)) {
                return std::string(usage);
            }
            rate = static_cast<int>(*asked);
        } else if (!arg(4).empty()) {
            return std::string(usage);
        }
        return LaidCard{MakeCoded(*format, *code, rate),
                        std::string(FormatName(*format)) + " card" +
                            (rate != 0 ? " at RF/" + std::to_string(rate) : "")};
    }
    return std::string("blank or card?\n");
}

}  // namespace

const char* Console::Help() {
    return "commands:\n"
           "  blank CHIP [password HEX]     put a blank on the reader (CHIP: q5 5551 5554 5557)\n"
           "  card FORMAT FFFFFF NUMBER     put a factory-coded card (FORMAT: em hid26 hid34 "
           "hid37\n"
           "                                motorola; facility as 6 hex digits F1F2F3);\n"
           "                                em ... --rate 32 or 16 for an EM card at that rate\n"
           "  remove                        take the card off the reader\n"
           "  dump                          show the card's blocks\n"
           "  caps HEX                      set the capability byte (3F: all families)\n"
           "  password HEX                  the password the reader uses for protected blanks\n"
           "  after-write remove|blank ...|card ...\n"
           "                                what lies on the reader once the next write\n"
           "                                command is answered (after-write off: nothing)\n"
           "  fault off|nack N|silence|garbage|checksum|short|long|empty|stray|slow MS|\n"
           "        trickle MS [on HH] [once]\n"
           "                                spoil the following answers; slow: one gap of MS\n"
           "                                mid-answer; trickle: MS before every byte after\n"
           "                                the first; on HH: only the answers to the request\n"
           "                                whose command byte is HH (hex: 00 capability query,\n"
           "                                10 11 12 EM read, write step 1, write step 2, 20 21\n"
           "                                22 the same for HID, 30 31 32 for Motorola);\n"
           "                                once: one answer only (with on HH: the next to HH)\n"
           "  timing off|baud|air|both      line and card timing model\n"
           "  status                        what lies on the reader and what is set\n"
           "  pm3 fault silence|magic|crc|other|lacks|unplug|off\n"
           "                                as a Proxmark3 (--device proxmark3): spoil its "
           "answers\n"
           "                                (unplug: half an answer, then off the line until\n"
           "                                fault off plugs it in again on a new terminal)\n"
           "  pm3 weak on|off               as a Proxmark3: the card barely reaches the antenna\n"
           "  cu fault silence|sof|lrc|other|lacks|emulator|no-reader-mode|unplug|off\n"
           "                                as a Chameleon Ultra (--device chameleon): spoil its\n"
           "                                answers (emulator: back in emulator mode once;\n"
           "                                unplug and off as for pm3)\n"
           "  cu firmware v2.2.0|v2.1.0|v2.0.0\n"
           "                                as a Chameleon Ultra: with the raw T5577 block write,\n"
           "                                without it (HID Prox by its clone command), or\n"
           "                                EM-Marine only by its clone command; each lists\n"
           "                                its own commands (144, 102, 68)\n"
           "  fz fault no-sd|app|no-banner|echo|unplug|off\n"
           "                                as a Flipper Zero (--device flipper): no rfid command\n"
           "                                (1.3 without SD card), an application open, no\n"
           "                                session on the port, spoilt echo, cable pulled\n"
           "  fz firmware 1.3|1.2           as a Flipper Zero: the release its shell speaks\n"
           "  fz em4305                     as a Flipper Zero: an EM4305 blank in its field\n"
           "  idrw fault no-tag|silence|keep-old|off\n"
           "                                as the serial desk writer (--device idrw-serial): no\n"
           "                                tag, no answer, a write that leaves the old code\n"
           "  idrw em4305                   as the serial desk writer: an EM4305 blank in its "
           "field\n"
           "  quit                          end the virtual reader-writer\n";
}

std::string Console::PlugBackInAfter(bool faultsOff) {
    if (!faultsOff || server_ == nullptr) {
        return {};
    }
    try {
        return server_->PlugBackIn() ? "plugged in again on " + server_->SlavePath() + "\n"
                                     : std::string();
    } catch (const std::exception& error) {
        return std::string("cannot plug in again: ") + error.what() + "\n";
    }
}

std::string Console::Proxmark3Command(const std::string& what, const std::string& value) {
    if (proxmark3_ == nullptr) {
        return "the line does not speak as a Proxmark3 (start with --device proxmark3)\n";
    }
    if (what == "weak" && (value == "on" || value == "off")) {
        proxmark3_->SetWeakCard(value == "on");
        return "weak card " + value + "\n";
    }
    using Pm3Fault = Proxmark3Firmware::Fault;
    const std::pair<const char*, Pm3Fault> faults[] = {
        {"off", Pm3Fault::None},           {"silence", Pm3Fault::Silence},
        {"magic", Pm3Fault::BadMagic},     {"crc", Pm3Fault::BadCrc},
        {"other", Pm3Fault::OtherCommand}, {"lacks", Pm3Fault::LacksCommand},
        {"unplug", Pm3Fault::Unplug}};
    if (const auto fault = Named(faults, value); what == "fault" && fault) {
        proxmark3_->SetFault(*fault);
        return "Proxmark3 fault " + value + "\n" + PlugBackInAfter(*fault == Pm3Fault::None);
    }
    return "usage: pm3 fault silence|magic|crc|other|lacks|unplug|off, pm3 weak on|off\n";
}

std::string Console::ChameleonCommand(const std::string& what, const std::string& value) {
    if (chameleon_ == nullptr) {
        return "the line does not speak as a Chameleon Ultra (start with --device chameleon)\n";
    }
    using CuFault = ChameleonFirmware::Fault;
    const std::pair<const char*, CuFault> faults[] = {
        {"off", CuFault::None},           {"silence", CuFault::Silence},
        {"sof", CuFault::BadSof},         {"lrc", CuFault::BadLrc},
        {"other", CuFault::OtherCommand}, {"lacks", CuFault::LacksCommand},
        {"emulator", CuFault::Emulator},  {"no-reader-mode", CuFault::NoReaderMode},
        {"unplug", CuFault::Unplug}};
    if (const auto release = Named(ChameleonFirmware::kReleaseNames, value);
        what == "firmware" && release) {
        chameleon_->SetRelease(*release);
        return "Chameleon firmware " + value + "\n";
    }
    if (const auto fault = Named(faults, value); what == "fault" && fault) {
        chameleon_->SetFault(*fault);
        return "Chameleon fault " + value + "\n" + PlugBackInAfter(*fault == CuFault::None);
    }
    return "usage: cu fault silence|sof|lrc|other|lacks|emulator|no-reader-mode|unplug|off, "
           "cu firmware v2.2.0|v2.1.0|v2.0.0\n";
}

std::string Console::FlipperCommand(const std::string& what, const std::string& value) {
    if (flipper_ == nullptr) {
        return "the line does not speak as a Flipper Zero (start with --device flipper)\n";
    }
    if (what == "em4305") {
        flipper_->PutEm4305Blank();
        return "an EM4305 blank lies on the Flipper Zero\n";
    }
    using FzFault = FlipperFirmware::Fault;
    const std::pair<const char*, FzFault> faults[] = {{"off", FzFault::None},
                                                      {"no-sd", FzFault::NoSdCard},
                                                      {"app", FzFault::ApplicationOpen},
                                                      {"no-banner", FzFault::NoBanner},
                                                      {"echo", FzFault::EchoGarbage},
                                                      {"unplug", FzFault::Unplug}};
    if (const auto release = Named(FlipperFirmware::kReleaseNames, value);
        what == "firmware" && release) {
        flipper_->SetRelease(*release);
        return "Flipper Zero firmware " + value + "\n";
    }
    if (const auto fault = Named(faults, value); what == "fault" && fault) {
        flipper_->SetFault(*fault);
        return "Flipper Zero fault " + value + "\n";
    }
    return "usage: fz fault no-sd|app|no-banner|echo|unplug|off, fz firmware 1.3|1.2, fz em4305\n";
}

std::string Console::IdrwSerialCommand(const std::string& what, const std::string& value) {
    if (idrwHid_ != nullptr) {
        if (what == "em4305") {
            idrwHid_->PutEm4305Blank();
            return "an EM4305 blank lies on the HID writer\n";
        }
        using HidFault = IdrwHidFirmware::Fault;
        const std::pair<const char*, HidFault> hidFaults[] = {
            {"off", HidFault::None},           {"no-card", HidFault::NoCard},
            {"card-data", HidFault::CardData}, {"set-failed", HidFault::SetFailed},
            {"timeout", HidFault::Timeout},    {"keep-old", HidFault::KeepOld},
            {"silence", HidFault::Silence}};
        if (const auto fault = Named(hidFaults, value); what == "fault" && fault) {
            idrwHid_->SetFault(*fault);
            return "HID writer fault " + value + "\n";
        }
        return "usage: idrw fault no-card|card-data|set-failed|timeout|keep-old|silence|off, idrw "
               "em4305\n";
    }
    if (idrwSerial_ == nullptr) {
        return "the line does not speak as the serial desk writer (start with --device "
               "idrw-serial)\n";
    }
    if (what == "em4305") {
        idrwSerial_->PutEm4305Blank();
        return "an EM4305 blank lies on the serial writer\n";
    }
    using IdrwFault = IdrwSerialFirmware::Fault;
    const std::pair<const char*, IdrwFault> faults[] = {{"off", IdrwFault::None},
                                                        {"no-tag", IdrwFault::NoTag},
                                                        {"silence", IdrwFault::Silence},
                                                        {"keep-old", IdrwFault::KeepOld}};
    if (const auto fault = Named(faults, value); what == "fault" && fault) {
        idrwSerial_->SetFault(*fault);
        return "serial writer fault " + value + "\n";
    }
    return "usage: idrw fault no-tag|silence|keep-old|off, idrw em4305\n";
}

std::string Console::Execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return {};
    }
    const auto command = Lower(words[0]);
    const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };

    if (command == "help" || command == "?") {
        return Help();
    }
    if (command == "blank" || command == "card") {
        auto card = ParseCard(words, 0);
        if (const auto* error = std::get_if<std::string>(&card)) {
            return *error;
        }
        auto& laid = std::get<LaidCard>(card);
        if (flipper_ != nullptr) {
            flipper_->RemoveEm4305();
        }
        if (idrwSerial_ != nullptr) {
            idrwSerial_->RemoveEm4305();
        }
        if (idrwHid_ != nullptr) {
            idrwHid_->RemoveEm4305();
        }
        reader_.PutCard(std::move(laid.card));
        return laid.description + " on the reader\n";
    }
    if (command == "after-write") {
        const auto what = Lower(arg(1));
        if (what == "off") {
            reader_.ClearAfterWrite();
            return "after-write off\n";
        }
        if (what == "remove") {
            reader_.SetAfterWrite(std::nullopt);
            return "the card goes off the reader after the next write\n";
        }
        auto card = ParseCard(words, 1);
        if (std::holds_alternative<std::string>(card)) {
            return "usage: after-write off|remove|blank ...|card ...\n";
        }
        auto& laid = std::get<LaidCard>(card);
        reader_.SetAfterWrite(std::move(laid.card));
        return laid.description + " takes the card's place after the next write\n";
    }
    if (command == "pm3") {
        return Proxmark3Command(Lower(arg(1)), Lower(arg(2)));
    }
    if (command == "cu") {
        return ChameleonCommand(Lower(arg(1)), Lower(arg(2)));
    }
    if (command == "fz") {
        return FlipperCommand(Lower(arg(1)), Lower(arg(2)));
    }
    if (command == "idrw") {
        return IdrwSerialCommand(Lower(arg(1)), Lower(arg(2)));
    }
    if (command == "remove") {
        if (flipper_ != nullptr) {
            flipper_->RemoveEm4305();
        }
        if (idrwSerial_ != nullptr) {
            idrwSerial_->RemoveEm4305();
        }
        if (idrwHid_ != nullptr) {
            idrwHid_->RemoveEm4305();
        }
        reader_.RemoveCard();
        return "the reader's field is empty\n";
    }
    if (command == "dump") {
        return reader_.Dump();
    }
    if (command == "caps") {
        const auto bits = ParseHex(arg(1));
        if (!bits || *bits > 0xFF) {
            return "usage: caps HEX (00..FF)\n";
        }
        reader_.SetCapabilities(static_cast<std::uint8_t>(*bits));
        return "capabilities set\n";
    }
    if (command == "password") {
        const auto password = ParseHex(arg(1));
        if (!password) {
            return "usage: password HEX\n";
        }
        reader_.SetPassword(*password);
        return "reader password set\n";
    }
    if (command == "fault") {
        Fault fault;
        const auto kind = Lower(arg(1));
        std::size_t next = 2;
        if (kind == "off") {
            reader_.SetFault(Fault{});
            return "faults off\n";
        } else if (kind == "nack") {
            const auto code = ParseDecimal(arg(2));
            if (!code || *code < 0 || *code > 255) {
                return "usage: fault nack N\n";
            }
            fault.kind = Fault::Kind::Nack;
            fault.nack = static_cast<std::uint8_t>(*code);
            next = 3;
        } else if (kind == "silence") {
            fault.kind = Fault::Kind::Silence;
        } else if (kind == "garbage") {
            fault.kind = Fault::Kind::Garbage;
        } else if (kind == "checksum") {
            fault.kind = Fault::Kind::BadChecksum;
        } else if (kind == "short") {
            fault.kind = Fault::Kind::Short;
        } else if (kind == "long") {
            fault.kind = Fault::Kind::Long;
        } else if (kind == "empty") {
            fault.kind = Fault::Kind::Empty;
        } else if (kind == "stray") {
            fault.kind = Fault::Kind::Stray;
        } else if (kind == "slow" || kind == "trickle") {
            const auto ms = ParseDecimal(arg(2));
            if (!ms || *ms < 0) {
                return "usage: fault " + kind + " MS\n";
            }
            fault.kind = kind == "slow" ? Fault::Kind::Slow : Fault::Kind::Trickle;
            fault.pause = std::chrono::milliseconds(*ms);
            next = 3;
        } else {
            return kFaultUsage;
        }
        for (; next < words.size(); ++next) {
            const auto word = Lower(words[next]);
            if (word == "once") {
                fault.remaining = 1;
            } else if (word == "on") {
                const auto target = ParseHex(arg(++next));
                if (!target || *target > 0xFF) {
                    return kFaultUsage;
                }
                fault.command = static_cast<std::uint8_t>(*target);
            } else {
                return kFaultUsage;
            }
        }
        reader_.SetFault(fault);
        return "fault set\n";
    }
    if (command == "timing") {
        const auto mode = Lower(arg(1));
        if (mode != "off" && mode != "baud" && mode != "air" && mode != "both") {
            return "usage: timing off|baud|air|both\n";
        }
        timing_.baud = mode == "baud" || mode == "both";
        timing_.air = mode == "air" || mode == "both";
        if (server_ != nullptr) {
            server_->SetTiming(timing_);
        }
        return "timing " + mode + "\n";
    }
    if (command == "status") {
        std::ostringstream out;
        out << (reader_.HasCard() ? "a card lies on the reader" : "no card on the reader") << "\n";
        char caps[8];
        std::snprintf(caps, sizeof caps, "%02X", reader_.Capabilities());
        out << "capabilities " << caps << "\n";
        if (server_ != nullptr) {
            out << "line " << server_->SlavePath() << ", " << server_->Requests() << " requests\n";
        }
        return out.str();
    }
    return "unknown command; type help\n";
}

}  // namespace velmora::sim
