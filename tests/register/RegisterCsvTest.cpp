// The register as the operator reads it: the CSV file for access-control software and the
// question about a code the register already holds. Local time is UTC+3 (see RegisterTest.cpp).
#include <gtest/gtest.h>

#include "CsvTable.h"
#include "RegisterTexts.h"

// Failures name the cells in text rather than as UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace velmora {
namespace {

QDateTime Utc(const char* iso) {
    auto time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

RegisterRow Row(const char* time, const char* host, IssuedCode code, RegisterOutcome outcome,
                int step = 0, const char* text = "", bool repeat = false) {
    RegisterRow row;
    row.id = QString::fromLatin1(time);
    row.timeUtc = Utc(time);
    row.station = {QString::fromUtf8(host), "ivanova"};
    row.code = code;
    row.cardFlag = 0x60;
    row.outcome = outcome;
    row.failedStep = step;
    row.resultText = QString::fromUtf8(text);
    row.approvedRepeat = repeat;
    return row;
}

RegisterRow Copied(RegisterRow row) {
    row.copiedFromCard = true;
    return row;
}

RegisterRow OnChip(RegisterRow row, const char* chip) {
    row.blankChip = QString::fromLatin1(chip);
    return row;
}

const std::vector<RegisterRow> kRows = {
    OnChip(Copied(Row("2026-03-12T21:30:05.000Z", "desk-1", {ctEM4100, {0x12, 0x34, 0x56}, 100},
                      RegisterOutcome::Issued)),
           "EM4305"),
    Row("2026-03-12T21:31:00.000Z", "склад, 2; окно", {ctHID26, {0, 0, 0x7B}, 65535},
        RegisterOutcome::Failed, 2, "Ошибка \"записи\"\r\nблока"),
    Row("2026-03-12T21:32:00.000Z", "desk-1", {ctMotorola, {0, 3, 0xFF}, 0},
        RegisterOutcome::Reserved, 0, "", true),
};

const std::vector<QStringList> kTable = {
    {"Время", "Станция", "Пользователь", "Тип карты", "Фасилити (hex)", "Фасилити", "Номер карты",
     "Флаг карты", "Заготовка", "Результат", "Шаг", "Повторно", "Копия карты", "Текст ошибки"},
    {"13.03.2026 00:30:05", "desk-1", "ivanova", "EM-Marin", "12 34 56", "1193046", "100", "60",
     "EM4305", "Выдана", "", "", "да", ""},
    {"13.03.2026 00:31:00", "склад, 2; окно", "ivanova", "HID 26", "00 00 7B", "123", "65535", "60",
     "", "Ошибка", "2", "", "", "Ошибка \"записи\"\r\nблока"},
    {"13.03.2026 00:32:00", "desk-1", "ivanova", "Motorolla", "00 03 FF", "1023", "0", "60", "",
     "Не завершена", "", "да", "", ""},
};

struct FormCase {
    const char* name;
    CsvForm form;
    // How the file's reader takes it apart.
    std::vector<QStringList> (*read)(const QByteArray&);
};

void PrintTo(const FormCase& row, std::ostream* out) {
    *out << row.name;
}

class RegisterCsvTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(RegisterCsvTest, ReadsBackAsTheTableOfRows) {
    const auto csv = RegisterCsv(kRows, GetParam().form);
    ASSERT_TRUE(csv.endsWith("\r\n"));
    auto expected = kTable;
    if (GetParam().form == CsvForm::Spreadsheet) {
        for (std::size_t row = 1; row < expected.size(); ++row) {
            expected[row][7] = "0x" + expected[row][7];
        }
    }
    EXPECT_EQ(GetParam().read(csv), expected);
    EXPECT_EQ(GetParam().read(RegisterCsv({}, GetParam().form)),
              std::vector<QStringList>{kTable[0]})
        << "an empty register is the header alone";
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterCsvTest,
                         ::testing::Values(
                             // Opened with a double click: one value per column, Cyrillic intact.
                             FormCase{"SpreadsheetInARussianLocale", CsvForm::Spreadsheet,
                                      [](const QByteArray& csv) {
                                          return testing::ParseAsRussianSpreadsheet(csv);
                                      }},
                             // Read by a program: UTF-8 from the first byte, commas.
                             FormCase{"AccessControlSoftware", CsvForm::Interchange,
                                      [](const QByteArray& csv) {
                                          return csv.startsWith("\xEF\xBB\xBF")
                                                     ? std::vector<QStringList>{}
                                                     : testing::ParseCsv(csv);
                                      }}),
                         [](const auto& row) { return row.param.name; });

// A spreadsheet takes a cell that looks like a number for one: the flag 01 would become 1 and 60
// sixty. Read as a spreadsheet reads it, every flag keeps its two hexadecimal digits.
TEST(SpreadsheetFormTest, CardFlagStaysTextWhereNumbersAreTakenAsNumbers) {
    std::vector<RegisterRow> rows;
    for (const std::uint8_t flag : {0x01, 0x60, 0x09}) {
        auto row = Row("2026-03-12T21:30:05.000Z", "desk-1", {ctEM4100, {0, 0, 1}, 7},
                       RegisterOutcome::Issued);
        row.cardFlag = flag;
        rows.push_back(row);
    }
    const auto table = testing::ParseAsRussianSpreadsheet(RegisterCsv(rows, CsvForm::Spreadsheet));
    ASSERT_EQ(table.size(), 4u);
    const QStringList flags{"0x01", "0x60", "0x09"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(testing::AsSpreadsheetCell(table[static_cast<std::size_t>(i) + 1][7]), flags[i]);
        // The number is a number there, as it should be.
        EXPECT_EQ(testing::AsSpreadsheetCell(table[static_cast<std::size_t>(i) + 1][6]), "7");
    }
    EXPECT_EQ(testing::AsSpreadsheetCell("01"), "1") << "the reading this test stands for";
}

TEST(RepeatQuestionTest, SaysWhatHoldsTheCodeWhenAndWhere) {
    const IssuedCode code{ctHID34, {0x00, 0x12, 0x34}, 77};
    for (const auto outcome :
         {RegisterOutcome::Issued, RegisterOutcome::Reserved, RegisterOutcome::Unverified}) {
        const auto question = RepeatQuestion(code, {"id-1",
                                                    Utc("2026-03-12T11:05:33.000Z"),
                                                    {"desk-2", "petrov"},
                                                    outcome,
                                                    2,
                                                    "Нет ответа"});
        for (const char* part : {"HID 34", "00 12 34", "4660", "номер 77", "12.03.2026 14:05:33",
                                 "desk-2", "petrov", "Записать еще одну карту с этим кодом?"}) {
            EXPECT_TRUE(question.contains(QString::fromUtf8(part)))
                << part << " missing from " << question.toStdString();
        }
        EXPECT_EQ(question.contains("уже выдана"), outcome == RegisterOutcome::Issued);
        EXPECT_EQ(question.contains("не завершена"), outcome == RegisterOutcome::Reserved);
        EXPECT_EQ(question.contains("запись не подтверждена (шаг 2: Нет ответа)"),
                  outcome == RegisterOutcome::Unverified);
        EXPECT_EQ(question.contains("карта могла получить этот код"),
                  outcome != RegisterOutcome::Issued);
    }
}

TEST(OverwriteQuestionTest, NamesTheCardsCodeItsHolderAndWhatTheWriteWouldDo) {
    const IssuedCode carried{ctEM4100, {0x01, 0x02, 0x03}, 3000};
    const IssuedCode other{ctEM4100, {0x01, 0x02, 0x03}, 3001};
    const CodeHolder holder{
        "id-1", Utc("2026-03-12T11:05:33.000Z"), {"desk-2", "petrov"}, RegisterOutcome::Issued, 0,
        {}};
    const auto overwrite = OverwriteQuestion(carried, holder, other);
    for (const char* part :
         {"На считывателе лежит карта с кодом", "номер 3000", "уже выдана", "12.03.2026 14:05:33",
          "desk-2", "Перезаписать ее кодом", "номер 3001", "перезаписанный"}) {
        EXPECT_TRUE(overwrite.contains(QString::fromUtf8(part)))
            << part << " missing from " << overwrite.toStdString();
    }
    const auto again = OverwriteQuestion(carried, holder, carried);
    EXPECT_TRUE(again.contains(QString::fromUtf8("Записать этот код на нее заново?")));
    EXPECT_FALSE(again.contains(QString::fromUtf8("номер 3001")));
}

}  // namespace
}  // namespace velmora
