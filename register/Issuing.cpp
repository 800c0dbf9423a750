#include "Issuing.h"

#include "RegisterTexts.h"

namespace velmora {

std::optional<Reservation> ReserveForWrite(CardRegister& cardRegister, const IssuedCode& code,
                                           std::uint8_t cardFlag,
                                           const std::function<bool(const QString&)>& askRepeat) {
    auto first = cardRegister.Reserve(code, cardFlag, false);
    if (auto* reservation = std::get_if<Reservation>(&first)) {
        return *reservation;
    }
    if (!askRepeat(RepeatQuestion(code, std::get<CodeHolder>(first)))) {
        return std::nullopt;
    }
    return std::get<Reservation>(cardRegister.Reserve(code, cardFlag, true));
}

}  // namespace velmora
