#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "CardRegister.h"

namespace velmora {

// Reserves a code before anything is sent to the card. When the register already holds the code,
// `askRepeat` gets the question (what holds it, when and where) and the code is reserved once more
// only on its yes; nothing when the operator declines. Register failures throw velmora::Error.
std::optional<Reservation> ReserveForWrite(CardRegister& cardRegister, const IssuedCode& code,
                                           std::uint8_t cardFlag,
                                           const std::function<bool(const QString&)>& askRepeat);

}  // namespace velmora
