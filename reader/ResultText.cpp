#include "ResultText.h"

#include <cstdio>

namespace velmora {

std::string ResultText(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return "Ошибка контрольной суммы (NACK1).";
        case 0x02:
            return "Неверная команда (NACK2).";
        case 0x03:
            return "Неверные параметры (NACK3).";
        case 0x04:
            return "Ресурсы исчерпаны (NACK4).";
        case 0x05:
            return "Аппаратный сбой (NACK5).";
        case 0x06:
            return "Нет карты (NACK6).";
        case 0x07:
            return "Ошибка авторизации (NACK7).";
        case 0xF8:
            return "Ошибка контрольной суммы.";
        case 0xF9:
            return "Невозможно разобрать ответ.";
        case 0xFA:
            return "Номер порта не установлен.";
        case 0xFC:
            return "Ошибка чтения из порта.";
        case 0xFD:
            return "Ошибка записи в порт.";
        case 0xFE:
            return "Не удается открыть порт.";
        case 0xFF:
            return "Считыватель не обнаружен.";
        default: {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", code);
            return std::string("Неизвестный код ответа \"") + hex + "\".";
        }
    }
}

}  // namespace velmora
