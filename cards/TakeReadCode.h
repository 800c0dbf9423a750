#pragma once

// Taking the card just read into the write fields, to make a copy of it: what the window may do
// with it, decided without any widget.

#include <optional>
#include <string>
#include <vector>

#include "CardType.h"
#include "CardTypeFormat.h"

namespace velmora {

// A card the read panel shows: its type and code.
struct CardOnReader {
    TCardType type = ctNone;
    CardCode code;
    friend bool operator==(const CardOnReader&, const CardOnReader&) = default;
};

// Either the card to put into the write fields or the operator's reason why nothing changes.
struct TakeVerdict {
    std::optional<CardOnReader> take;
    std::string refusal;
};

// `read`: the card the read panel shows, if any; `offered`: the types the reader writes.
// Locked settings keep the selected type: a card of another type is refused until they are
// unlocked, while one of the selected type only brings its code.
TakeVerdict TakeReadCode(const std::optional<CardOnReader>& read, TCardType selected, bool locked,
                         const std::vector<TCardType>& offered);

}  // namespace velmora
