#include "ResultText.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct TextCase {
    int code;
    const char* text;
};

class ResultTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultTextTest, GivesTheOperatorsSentence) {
    EXPECT_EQ(ResultText(static_cast<std::uint8_t>(GetParam().code)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultTextTest,
    ::testing::Values(
        TextCase{1, "Ошибка контрольной суммы (NACK1)."}, TextCase{2, "Неверная команда (NACK2)."},
        TextCase{3, "Неверные параметры (NACK3)."}, TextCase{4, "Ресурсы исчерпаны (NACK4)."},
        TextCase{5, "Аппаратный сбой (NACK5)."}, TextCase{6, "Нет карты (NACK6)."},
        TextCase{7, "Ошибка авторизации (NACK7)."}, TextCase{248, "Ошибка контрольной суммы."},
        TextCase{249, "Невозможно разобрать ответ."}, TextCase{250, "Номер порта не установлен."},
        TextCase{252, "Ошибка чтения из порта."}, TextCase{253, "Ошибка записи в порт."},
        TextCase{254, "Не удается открыть порт."}, TextCase{255, "Считыватель не обнаружен."},
        TextCase{0, "Неизвестный код ответа \"00\"."},
        TextCase{0x55, "Неизвестный код ответа \"55\"."},
        TextCase{8, "Неизвестный код ответа \"08\"."},
        TextCase{0x0A, "Неизвестный код ответа \"0A\"."},
        TextCase{247, "Неизвестный код ответа \"F7\"."},
        TextCase{251, "Неизвестный код ответа \"FB\"."}));

}  // namespace
}  // namespace velmora
