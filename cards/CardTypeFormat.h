#pragma once

// The window's card types in the card model's terms. The selector, the settings file and the
// register name a card by TCardType; everything that touches a card or the wire speaks
// transponder::Format and transponder::CardCode. This is the one place where the two meet.

#include <cstdint>
#include <optional>
#include <vector>

#include "CardModel.h"
#include "CardType.h"

namespace velmora {

// The code the operator types, the settings keep and the reader writes is the card model's.
using transponder::CardCode;

// Nothing for ctNone or a value that is no card type.
std::optional<transponder::Format> FormatOf(TCardType type);
TCardType CardTypeOf(transponder::Format format);

// Card types the selector offers for the capability bits, in selector order.
std::vector<TCardType> CardTypesFor(std::uint8_t capabilities);

}  // namespace velmora
