#pragma once

// One read of the card on the reader, without any widget: the read command of a card type's
// family, what counts as an answer, and how the read panel spells the code out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CardType.h"
#include "CardTypeFormat.h"
#include "CodePayload.h"
#include "ReaderDevice.h"

namespace velmora {

// The reader's answer exactly as received: 5 code bytes for EM-Marine and Motorola, the bit length
// and 5 code bytes for HID. Any byte may be zero, so it is compared over its whole length; empty
// means that nothing was read. The card type is not part of it: EM-Marine and Motorola reads of
// the same five bytes are one code.
using RawCode = std::vector<std::uint8_t>;

// The answer buffer holds the longest answer (HID) and no more.
inline constexpr std::int32_t kReadCapacity = 6;

// The read command of a card type; nothing for ctNone or a value that is no card type.
std::optional<std::uint8_t> ReadCommandFor(TCardType type);

struct ReadOutcome {
    enum class Kind {
        NoExchange,   // no card type: nothing was sent
        Read,         // `raw` holds the code
        Failed,       // the exchange failed with `result`
        WrongLength,  // result 0, but the answer's length does not fit the type
    };
    Kind kind = Kind::NoExchange;
    std::uint8_t result = 0;
    RawCode raw;
    // The family the type reads with (for all but NoExchange), and for Read the answer taken
    // apart.
    transponder::Family family = transponder::Family::EmMarine;
    protocol::ReadAnswer answer;
};

// One read exchange for the card type; nothing is retried.
ReadOutcome ReadCardCode(ReaderDevice& device, TCardType type);

// One read of whatever card answers, in any family the device reads, the type's family tried
// first (ctNone: the usual order). For Read, `family` is the family that read and `raw` leads
// with its read command, so that one code read as two formats is two codes.
ReadOutcome ReadAnyCardCode(ReaderDevice& device, TCardType first);

// The read panel's "Тип карты" for a card found by ReadAnyCardCode: the type's caption, or for a
// HID length no type has, "HID" and the length.
std::string FoundTypeText(const ReadOutcome& read);

// The card type of a card read (for Read): the family's, or for HID the one its bit length names;
// nothing for a length no type has.
std::optional<TCardType> ReadCardType(const ReadOutcome& read);

// The read panel's texts for a code.
struct ReadCodeTexts {
    std::string f1, f2, f3;  // two upper-case hexadecimal digits each
    std::string facility;    // F1 x 65536 + F2 x 256 + F3, in decimal
    std::string number;      // in decimal
    friend bool operator==(const ReadCodeTexts&, const ReadCodeTexts&) = default;
};

ReadCodeTexts FormatReadCode(const CardCode& code);

}  // namespace velmora
