#include "ResultText.h"

#include <cstdio>

#include "Codes.h"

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

}  // namespace velmora
