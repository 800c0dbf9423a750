#include "TakeReadCode.h"

#include <algorithm>

namespace velmora {

TakeVerdict TakeReadCode(const std::optional<CardOnReader>& read, TCardType selected, bool locked,
                         const std::vector<TCardType>& offered) {
    if (!read) {
        return {std::nullopt,
                "Нет считанной карты: положите карту на считыватель и дождитесь, когда ее код "
                "появится в панели чтения."};
    }
    const std::string caption = CardTypeCaption(read->type);
    if (std::find(offered.begin(), offered.end(), read->type) == offered.end()) {
        return {std::nullopt, "Подключенный считыватель не записывает карты " + caption + "."};
    }
    const auto format = FormatOf(read->type);
    if (!format || !transponder::FitsFormat(*format, read->code)) {
        return {std::nullopt, "Код считанной карты не помещается в формат " + caption + "."};
    }
    if (locked && read->type != selected) {
        return {std::nullopt, "Настройки зафиксированы: чтобы взять код карты " + caption +
                                  ", снимите фиксацию (Настройка, Зафиксировать настройки)."};
    }
    return {read, {}};
}

}  // namespace velmora
