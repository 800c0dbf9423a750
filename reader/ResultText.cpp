#include "ResultText.h"

#include <cstdio>

#include "Codes.h"
#include "DllTypes.h"

namespace velmora {

std::string ResultText(std::uint8_t code) {
    switch (code) {
        case protocol::kNackChecksum:
            return "Ошибка контрольной суммы (NACK1).";
        case protocol::kNackCommand:
            return "Неверная команда (NACK2).";
        case protocol::kNackParameters:
            return "Неверные параметры (NACK3).";
        case protocol::kNackResources:
            return "Ресурсы исчерпаны (NACK4).";
        case protocol::kNackHardware:
            return "Аппаратный сбой (NACK5).";
        case protocol::kNackNoCard:
            return "Нет карты (NACK6).";
        case protocol::kNackPassword:
            return "Ошибка авторизации (NACK7).";
        case protocol::kResultBadChecksum:
            return "Ошибка контрольной суммы.";
        case protocol::kResultUnparsable:
            return "Невозможно разобрать ответ.";
        case protocol::kResultPortNotSet:
            return "Номер порта не установлен.";
        case protocol::kResultReadError:
            return "Ошибка чтения из порта.";
        case protocol::kResultWriteError:
            return "Ошибка записи в порт.";
        case protocol::kResultOpenFailed:
            return "Не удается открыть порт.";
        case protocol::kResultNoAnswer:
            return "Считыватель не обнаружен.";
        default: {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", code);
            return std::string("Неизвестный код ответа \"") + hex + "\".";
        }
    }
}

std::string RefusalText(std::uint8_t reason) {
    switch (reason) {
        case LURENTA232_REFUSAL_NONE:
            return {};
        case LURENTA232_REFUSAL_LOCK:
            return "Считыватель не умеет защищать блоки карты от перезаписи: снимите в параметрах "
                   "флаг «Устанавливать защиту перезаписи секторов».";
        case LURENTA232_REFUSAL_NO_CHIP:
            return "Флаг карты не называет тип базовой карты: выберите его в параметрах.";
        case LURENTA232_REFUSAL_CHIP:
            return "Считыватель не умеет записывать базовые карты этого типа: выберите в "
                   "параметрах тип 5557 или 5551.";
        case LURENTA232_REFUSAL_PASSWORD_ONLY:
            return "Прошивка считывателя записывает карты только с паролем: отметьте в параметрах "
                   "«Карта уже запаролена» и задайте пароль в файле настроек ([Reader] Password) "
                   "или обновите прошивку считывателя.";
        case LURENTA232_REFUSAL_PASSWORD:
            return "Считыватель не умеет записывать карты с паролем: снимите в параметрах флаг "
                   "«Карта уже запаролена».";
        case LURENTA232_REFUSAL_FAMILY:
            return "Считыватель не работает с картами этого типа: выберите другой тип карты.";
        case LURENTA232_REFUSAL_CODE:
            return "Считыватель не может записать такой код: измените фасилити-код.";
        case LURENTA232_REFUSAL_CHIP_5557:
            return "Считыватель записывает только базовые карты 5557 (T5577): выберите в "
                   "параметрах тип 5557.";
        case LURENTA232_REFUSAL_BLANK:
            return "Считыватель не умеет записывать заготовки EM4305: положите заготовку T5577 и "
                   "укажите в файле настроек [Reader] Blank=T5577.";
        case LURENTA232_REFUSAL_DEVICE_BUSY:
            return "Считыватель занят своим приложением: закройте его на самом устройстве.";
        default:
            return "Считыватель отказался выполнить запрос (причина " + std::to_string(reason) +
                   ").";
    }
}

}  // namespace velmora
